#include "ui/UI.h"

#include "app/Localization.h"
#include "ui/Label.h"
#include "ui/TableView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace UI {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QFont font(double size, Weight weight)
{
    QFont f = QApplication::font();
    f.setPixelSize(std::max(1, static_cast<int>(size + 0.5)));
    switch (weight) {
    case Weight::regular: f.setWeight(QFont::Normal); break;
    case Weight::medium: f.setWeight(QFont::Medium); break;
    case Weight::semibold: f.setWeight(QFont::DemiBold); break;
    case Weight::bold: f.setWeight(QFont::Bold); break;
    }
    return f;
}

Label* label(std::string_view text, double size, Weight weight, SystemColor color)
{
    auto* l = new Label(qs(L(text)));
    l->setFont(font(size, weight));
    l->setTextColor(color);
    l->setElideMode(Qt::ElideRight);
    return l;
}

QPushButton* button(std::string_view title, QObject* target, std::function<void()> action)
{
    auto* b = new QPushButton(qs(L(title)));
    b->setAutoDefault(false);
    if (action)
        QObject::connect(b, &QPushButton::clicked, target ? target : b, [action = std::move(action)] { action(); });
    return b;
}

std::optional<QIcon> symbol(const QString& name, const std::optional<QString>& fallback)
{
    if (QIcon::hasThemeIcon(name))
        return QIcon::fromTheme(name);
    if (fallback && QIcon::hasThemeIcon(*fallback))
        return QIcon::fromTheme(*fallback);
    return std::nullopt;
}

QWidget* hstack(const std::vector<QWidget*>& views, int spacing)
{
    auto* stack = new QWidget;
    auto* row = new QHBoxLayout(stack);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    for (QWidget* v : views)
        row->addWidget(v, 0, Qt::AlignVCenter);
    return stack;
}

QWidget* vstack(const std::vector<QWidget*>& views, int spacing)
{
    auto* stack = new QWidget;
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    for (QWidget* v : views)
        column->addWidget(v, 0, Qt::AlignLeft);
    return stack;
}

QWidget* spacer()
{
    auto* s = new QWidget;
    s->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    s->setMinimumSize(0, 0);
    return s;
}

std::pair<QWidget*, TableView*> makeTable(const std::vector<ColumnSpec>& columns, int rowHeight)
{
    std::vector<TableView::Column> cols;
    for (const ColumnSpec& c : columns)
        cols.push_back({c.id, qs(L(c.title)), c.width, std::min(40, c.width)});
    auto* table = new TableView(std::move(cols), rowHeight);
    return {table, table};
}

std::unique_ptr<QMessageBox> alert(std::string_view title, std::string_view message, AlertStyle style,
                                   const std::vector<std::string>& buttons, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setText(qs(L(title)));
    box->setInformativeText(qs(L(message)));
    switch (style) {
    case AlertStyle::informational: box->setIcon(QMessageBox::Information); break;
    case AlertStyle::warning: box->setIcon(QMessageBox::Warning); break;
    case AlertStyle::critical: box->setIcon(QMessageBox::Critical); break;
    }
    const std::vector<std::string> titles = buttons.empty() ? std::vector<std::string> {"OK"} : buttons;
    for (size_t i = 0; i < titles.size(); ++i) {
        QPushButton* b = box->addButton(qs(L(titles[i])), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        b->setProperty("alertIndex", static_cast<int>(i));
        if (i == 0)
            box->setDefaultButton(b);
        if (i == 1)
            box->setEscapeButton(b);
    }
    return box;
}

int clickedIndex(const QMessageBox& alert)
{
    const QAbstractButton* b = alert.clickedButton();
    if (!b)
        return -1;
    const QVariant index = b->property("alertIndex");
    return index.isValid() ? index.toInt() : -1;
}

SystemColor tempColor(double celsius)
{
    // Written as "below" tests so a value that is no number falls through to red.
    if (celsius < 60)
        return SystemColor::green;
    if (celsius < 80)
        return SystemColor::yellow;
    if (celsius < 95)
        return SystemColor::orange;
    return SystemColor::red;
}

std::string tempStatus(double celsius)
{
    if (celsius < 60)
        return L("Normal");
    if (celsius < 80)
        return L("Morno");
    if (celsius < 95)
        return L("Quente");
    return L("Crítico");
}

SystemColor memoryColor(double fraction)
{
    if (fraction < 0.7)
        return SystemColor::green;
    if (fraction < 0.85)
        return SystemColor::yellow;
    return SystemColor::orange;
}

}  // namespace UI
