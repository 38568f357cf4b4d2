#include "ui/UI.h"

#include "text/Localization.h"
#include "thermal/StatusItemTexts.h"
#include "ui/Label.h"
#include "ui/TableView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QPixmap>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <iterator>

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

void setBezelColor(QPushButton* button, SystemColor color)
{
    const Appearance::Kind appearance = Appearance::effective(button);
    const QColor face = Appearance::color(color, appearance);
    // A disabled button keeps a plain grey face.
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid %2; border-radius: 4px;"
                       " padding: 3px 12px; }"
                       " QPushButton:pressed { background-color: %2; }"
                       " QPushButton:disabled { background-color: %3; color: %4; border-color: %3; }")
            .arg(face.name(), face.darker(120).name(),
                 Appearance::color(SystemColor::separator, appearance).name(QColor::HexArgb),
                 Appearance::color(SystemColor::secondaryLabel, appearance).name(QColor::HexArgb)));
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

namespace {

// Paints under each page what the tab view itself paints there (its background and pane), from a
// picture of the tab view without its children made again only when its size, palette or style
// changes. The pages then count as opaque: a page that repaints part of itself no longer makes the
// window and the tab view paint that part first.
class PagePainter : public QObject {
public:
    explicit PagePainter(QTabWidget* tabs) : QObject(tabs), m_tabs(tabs) { takePages(); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_tabs) {
            switch (event->type()) {
            case QEvent::PaletteChange:
            case QEvent::StyleChange:
            case QEvent::Resize:
                m_picture = QPixmap();
                takePages();
                break;
            case QEvent::LayoutRequest:
                // Any new text in a page asks the tab view to lay itself out again, and the tab view
                // then redraws itself whole, pages and all. Its own layout depends only on its size
                // and its bar's: while the bar keeps its size hint, only the window is told that the
                // pages' size hints may have changed.
                if (m_laidOutBar && *m_laidOutBar == m_tabs->tabBar()->sizeHint()) {
                    m_tabs->updateGeometry();
                    return true;
                }
                m_laidOutBar = m_tabs->tabBar()->sizeHint();
                break;
            default: break;
            }
        } else if (event->type() == QEvent::Paint) {
            paint(static_cast<QWidget*>(watched), static_cast<QPaintEvent*>(event)->region());
        }
        return false;
    }

private:
    void takePages()
    {
        for (int i = 0; i < m_tabs->count(); ++i) {
            QWidget* page = m_tabs->widget(i);
            if (!page->testAttribute(Qt::WA_OpaquePaintEvent)) {
                page->setAttribute(Qt::WA_OpaquePaintEvent);
                page->installEventFilter(this);
            }
        }
    }

    void paint(QWidget* page, const QRegion& region)
    {
        if (m_picture.isNull() || m_picture.deviceIndependentSize() != QSizeF(m_tabs->size())) {
            m_picture = QPixmap(m_tabs->size() * m_tabs->devicePixelRatioF());
            m_picture.setDevicePixelRatio(m_tabs->devicePixelRatioF());
            m_picture.fill(Qt::transparent);
            m_tabs->render(&m_picture, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        }
        const QPoint offset = page->mapTo(m_tabs, QPoint(0, 0));
        QPainter painter(page);
        const qreal ratio = m_picture.devicePixelRatio();
        // In bands of a few dozen rows: Qt's raster engine hands a fill of a hundred rows or more to its
        // thread pool, and waiting for it costs more than the copy.
        constexpr int kBand = 48;
        for (const QRect& r : region) {
            for (int top = r.top(); top <= r.bottom(); top += kBand) {
                const QRect band(r.left(), top, r.width(), std::min(kBand, r.bottom() + 1 - top));
                painter.drawPixmap(QRectF(band), m_picture,
                                   QRectF(QPointF(band.topLeft() + offset) * ratio, QSizeF(band.size()) * ratio));
            }
        }
    }

    QTabWidget* m_tabs;
    QPixmap m_picture;
    std::optional<QSize> m_laidOutBar;  // the bar's size hint at the last layout let through
};

}  // namespace

void makePagesOpaque(QTabWidget* tabs) { tabs->installEventFilter(new PagePainter(tabs)); }

void settleLayouts()
{
    // Each round lays out one more level up; a window's widgets nest a few levels deep.
    for (int round = 0; round < 12; ++round)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

std::pair<QWidget*, TableView*> makeTable(const std::vector<ColumnSpec>& columns, int rowHeight)
{
    std::vector<TableView::Column> cols;
    for (const ColumnSpec& c : columns)
        cols.push_back({c.id, qs(L(c.title)), c.width, std::min(40, c.width)});
    auto* table = new TableView(std::move(cols), rowHeight);
    return {table, table};
}

std::string keepingByteCountsWhole(const std::string& text)
{
    static const char* const units[] = {"bytes", "byte", "KB", "MB", "GB", "TB", "PB", "EB"};
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ' && i > 0 && text[i - 1] >= '0' && text[i - 1] <= '9') {
            const std::string_view rest = std::string_view(text).substr(i + 1);
            const bool unit = std::any_of(std::begin(units), std::end(units), [&](std::string_view u) {
                if (!rest.starts_with(u))
                    return false;
                const char next = rest.size() > u.size() ? rest[u.size()] : ' ';
                return !(std::isalnum(static_cast<unsigned char>(next)));
            });
            if (unit) {
                out += "\u00A0";
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::unique_ptr<QMessageBox> alert(std::string_view title, std::string_view message, AlertStyle style,
                                   const std::vector<std::string>& buttons, QWidget* parent)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setText(qs(keepingByteCountsWhole(L(title))));
    box->setInformativeText(qs(keepingByteCountsWhole(L(message))));
    switch (style) {
    case AlertStyle::informational: box->setIcon(QMessageBox::Information); break;
    case AlertStyle::warning: box->setIcon(QMessageBox::Warning); break;
    case AlertStyle::critical: box->setIcon(QMessageBox::Critical); break;
    }
    const std::vector<std::string> titles = buttons.empty() ? std::vector<std::string> {"OK"} : buttons;
    for (size_t i = 0; i < titles.size(); ++i) {
        // Qt picks a lone reject button as the Escape button by itself; only the cancelling one has
        // that role, so Escape never answers a choice that acts.
        const bool cancelling = titles[i] == "Cancelar";
        const QMessageBox::ButtonRole role = i == 0 ? QMessageBox::AcceptRole
            : cancelling                           ? QMessageBox::RejectRole
                                                   : QMessageBox::ActionRole;
        QPushButton* b = box->addButton(qs(L(titles[i])), role);
        b->setProperty("alertIndex", static_cast<int>(i));
        if (i == 0)
            box->setDefaultButton(b);
        if (cancelling)
            box->setEscapeButton(b);
    }
    // Qt sizes a message box from its title and buttons alone, which leaves a long message a narrow
    // column; a minimum width on the message keeps it readable.
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        text->setMinimumWidth(alertMessageWidth);
    return box;
}

QPushButton* alertButton(const QMessageBox& alert, int index)
{
    for (QAbstractButton* b : alert.buttons()) {
        const QVariant at = b->property("alertIndex");
        if (at.isValid() && at.toInt() == index)
            return qobject_cast<QPushButton*>(b);
    }
    return nullptr;
}

void setCancelButton(QMessageBox& alert, int index)
{
    if (QPushButton* b = alertButton(alert, index))
        alert.setEscapeButton(b);
}

void setDestructive(QMessageBox& alert, int index)
{
    if (QPushButton* b = alertButton(alert, index)) {
        b->setProperty("destructive", true);
        setBezelColor(b, SystemColor::red);
    }
}

int clickedIndex(const QMessageBox& alert)
{
    const QAbstractButton* b = alert.clickedButton();
    if (!b)
        return -1;
    const QVariant index = b->property("alertIndex");
    return index.isValid() ? index.toInt() : -1;
}

void beginSheet(std::unique_ptr<QMessageBox> alert, QWidget* window, std::function<void(int)> completion)
{
    QMessageBox* box = alert.release();
    if (window && box->parentWidget() != window)
        box->setParent(window, box->windowFlags());
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    QObject::connect(box, &QMessageBox::finished, box, [box, completion = std::move(completion)] {
        const int index = clickedIndex(*box);
        box->deleteLater();
        if (completion)
            completion(index);
    });
    box->open();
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
    return StatusItemTexts::temperatureStatus(celsius);
}

}  // namespace UI
