/*
 * Shows one of two child controllers' views at a time under a pair of buttons that act as one
 * switch. loadView() builds the page, the buttons and an empty content widget, then calls show(),
 * which puts the chosen child's view into that widget and takes the other one out. Clicks and
 * selectSegment() both end in show(). The picker and the content widget are null until loadView()
 * has run, so the public methods check for the picker first.
 */
#include "cleaning/CleaningViewController.h"

#include "text/Localization.h"
#include "cleaning/CachesViewController.h"
#include "cleaning/DiskViewController.h"
#include "platform/Env.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// One segment of the picker: a checkable button drawn as a part of one control.
QPushButton* segment(const std::string& key, const char* side)
{
    auto* b = new QPushButton(QString::fromStdString(L(key)));
    b->setCheckable(true);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::TabFocus);
    // The sheet's attribute selectors read this property. Qt does not apply them again when a
    // property changes later, so it is set before the sheet.
    b->setProperty("segment", side);
    b->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 3px 14px; border: 1px solid palette(mid); background: palette(button); }"
        "QPushButton[segment=\"left\"] { border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"
        "QPushButton[segment=\"right\"] { border-top-right-radius: 5px; border-bottom-right-radius: 5px;"
        " border-left: none; }"
        "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); }"));
    return b;
}

}  // namespace

CleaningViewController::CleaningViewController(QObject* parent)
    : ViewController(parent),
      caches(new CachesViewController(this)),
      disk(new DiskViewController(this))
{
}

// Gives -1 until the view is loaded.
int CleaningViewController::selectedSegment() const { return m_picker ? m_picker->checkedId() : -1; }

void CleaningViewController::selectSegment(int index)
{
    // An index without a button, or a call before the view is loaded, changes nothing.
    if (!m_picker || !m_picker->button(index))
        return;
    m_picker->button(index)->setChecked(true);
    show(index);
}

void CleaningViewController::loadView()
{
    auto* page = new QWidget;
    setView(page);
    addChild(caches);
    addChild(disk);

    m_picker = new QButtonGroup(page);
    m_picker->setExclusive(true);
    QPushButton* first = segment("Caches de apps", "left");
    QPushButton* second = segment("Espaço em disco", "right");
    // The ids are the indexes that show() and selectedSegment() use.
    m_picker->addButton(first, 0);
    m_picker->addButton(second, 1);
    // Set, even empty, the variable opens the tab on the disk view.
    const int selected = Env::get("TIDELARK_DISCO") ? 1 : 0;
    m_picker->button(selected)->setChecked(true);
    // idClicked is not emitted by setChecked(), so selectSegment() and the end of this method call
    // show() themselves.
    connect(m_picker, &QButtonGroup::idClicked, this, [this](int id) { show(id); });

    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    pickerRow->addStretch(1);
    pickerRow->addWidget(first);
    pickerRow->addWidget(second);
    pickerRow->addStretch(1);

    m_content = new QWidget;
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(0, 0, 0, 0);

    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(2);
    column->addLayout(pickerRow);
    column->addWidget(m_content, 1);

    // Comes last because show() needs m_content and its layout.
    show(selected);
}

void CleaningViewController::show(int index)
{
    ViewController* const shown = index == 1 ? static_cast<ViewController*>(disk) : caches;
    ViewController* const hidden = shown == disk ? caches : static_cast<ViewController*>(disk);
    // The other child's view leaves the content but stays alive with its controller.
    if (hidden->isViewLoaded() && hidden->view()->parentWidget() == m_content) {
        m_content->layout()->removeWidget(hidden->view());
        hidden->view()->hide();
        hidden->view()->setParent(nullptr);
    }
    QWidget* v = shown->view();
    // Showing the segment already on screen must not add its view to the layout again.
    if (v->parentWidget() != m_content) {
        v->setParent(m_content);
        m_content->layout()->addWidget(v);
    }
    // setParent() hides a widget, so a view just moved in needs this to appear.
    v->show();
}
