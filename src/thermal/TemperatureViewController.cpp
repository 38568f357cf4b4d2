/*
 * Builds the temperature tab and keeps it current from three sources: the monitor's samples, the
 * fan controller's changes and the heat guard's changes. Each source has a callback that leads to
 * a refresh method, which asks TemperatureTabModel what to show and copies the answer into the
 * widgets. Samples reach the widgets only while the tab is visible; otherwise m_behind is set and
 * the show event catches up from the monitor's record. The fan card and the fan controls share
 * m_lastSnap, and the table reads m_sensors, so both must be stored before the widgets that depend
 * on them are refreshed. Clicks go straight to the monitor, the fan controller or the guard.
 */
#include "thermal/TemperatureViewController.h"

#include "text/Localization.h"
#include "platform/Settings.h"
#include "thermal/FanBarView.h"
#include "thermal/FanControl.h"
#include "thermal/HeatGuard.h"
#include "thermal/StatusItemController.h"
#include "thermal/TemperatureMonitor.h"
#include "thermal/TemperatureTabModel.h"
#include "ui/GraphView.h"
#include "ui/Label.h"
#include "ui/PillView.h"
#include "ui/SizeFence.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"
#include "ui/UI.h"

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QComboBox>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Model = TemperatureTabModel;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A rounded card with a border, its colours resolved when it paints (so a change of appearance
// re-colours it the next time it shows).
class Card : public QWidget {
public:
    // paintEvent draws the whole background, so the style sheet's own is switched off.
    Card() { setAttribute(Qt::WA_StyledBackground, false); }

    void setHot(bool hot)
    {
        m_hot = hot;
        update();
    }
    bool hot() const { return m_hot; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A pen 1 pt wide is centred on its path. Moving the path in by 0.5 puts the line between
        // 0 and 1, wholly inside the widget, where it would otherwise be cut in half.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] {
            painter.fillPath(path, m_hot ? Appearance::color(SystemColor::orange, 0.12)
                                         : Appearance::color(SystemColor::controlBackground));
            painter.setPen(QPen(m_hot ? Appearance::color(SystemColor::orange) : Appearance::color(SystemColor::separator), 1));
            painter.drawPath(path);
        });
    }

private:
    bool m_hot = false;
};

// The content 18 pt from the card's sides, centred vertically, at least 14 pt from its top.
Card* makeCard(QWidget* content)
{
    // The card starts without a parent and takes ownership of the content through its layout; the
    // caller has to place it. The two equal stretches do the centring. The fan card must come from
    // here, because styleFanCard casts it back to Card.
    auto* card = new Card;
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 14, 18, 14);
    layout->addStretch(1);
    layout->addWidget(content);
    layout->addStretch(1);
    return card;
}

// The fan speed: 34 pt, smaller when a long text ("2.000 RPM · 2 ventoinhas") would not fit the card.
class FittingLabel : public Label {
public:
    FittingLabel() { fit(); }

    // New text does not by itself resize the label, so the fit is repeated here. Text set through
    // plain setText would keep the size chosen for the previous one.
    void setFittedText(const QString& text)
    {
        setText(text);
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        Label::resizeEvent(event);
        fit();
    }

private:
    void fit()
    {
        QFont font = UI::font(34, UI::Weight::semibold);
        // Tries 34, 32 and so on down to 20, and keeps 20 even when the text is still too wide. A
        // text about 230 pt wide at 34 in a label of 200 pt has 196 to fill: at 30 it needs about
        // 203, at 28 about 189, so 28 is taken. A label without a width keeps 34.
        for (double size = 34; size > 18 && width() > 0; size -= 2) {
            font = UI::font(size, UI::Weight::semibold);
            if (QFontMetrics(font).horizontalAdvance(text()) <= width() - 4)
                break;
        }
        // Setting a font makes the layout measure again, so an unchanged one is left alone; this
        // runs on every resize and every new text.
        if (font != this->font())
            setFont(font);
    }
};

// A centred line that wraps onto more lines instead of being cut when the card is narrow (the fan mode,
// which can say why the fans are read only, and the heat alert). It asks for the lines it needs at its
// present width as its minimum height rather than through QLabel's height-for-width, which would make
// the tab's scroll area size the whole tab by its preferred height.
class WrappingLabel : public Label {
public:
    // The key is translated here, while texts set later arrive from the model already translated.
    WrappingLabel(const char* key, double size, UI::Weight weight, SystemColor color) : Label(qs(L(key)))
    {
        setFont(UI::font(size, weight));
        setTextColor(color);
        setAlignment(Qt::AlignCenter);
    }

    // The width of 12 average characters is what lets the card become narrow; the height follows
    // from the width the label has now.
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 12, linesHeight()}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        Label::resizeEvent(event);
        // A narrower label may need more lines, and updateGeometry makes the layout ask for the
        // minimum size again. The comparison ends the cycle: the resize that grants the new height
        // leaves the line count as it is, so nothing more is requested.
        if (linesHeight() != m_height) {
            m_height = linesHeight();
            updateGeometry();
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font());
        Appearance::performAsCurrentDrawingAppearanceCompat(this, [&] {
            painter.setPen(Appearance::color(textColor()));
        });
        // Wraps with the same flag that linesHeight measures with. If the two differed, the
        // reserved height would not match the drawn lines and the text could be cut.
        painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
    }

private:
    int linesHeight() const
    {
        // The floor is the minimum width reported above, so a label not yet laid out is not
        // measured as a very tall column. With characters averaging 6 pt, a width of 30 is
        // measured as 72. The 10000 only gives the text room to run downwards.
        const int w = std::max(width(), fontMetrics().averageCharWidth() * 12);
        return fontMetrics().boundingRect(QRect(0, 0, w, 10000), Qt::TextWordWrap, text()).height();
    }

    int m_height = 0;
};

// The state is set before the caller connects to the box, so showing a stored setting does not
// count as a click and write it back.
QCheckBox* checkbox(const char* title, bool on)
{
    auto* box = new QCheckBox(qs(L(title)));
    box->setChecked(on);
    return box;
}

// Each entry of spacingAfter is the whole gap below the view at the same index, not an addition:
// 14 becomes the layout's own 6 plus a spacer of 8. An entry of 0 or a list that ends early leaves
// 6. Views are centred at their preferred width, and callers clear the alignment of those that
// should fill the column.
QWidget* centredColumn(const std::vector<QWidget*>& views, const std::vector<int>& spacingAfter)
{
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (size_t i = 0; i < views.size(); ++i) {
        layout->addWidget(views[i], 0, Qt::AlignHCenter);
        if (i < spacingAfter.size() && spacingAfter[i] > 0)
            layout->addSpacing(spacingAfter[i] - 6);
    }
    return column;
}

}  // namespace

TemperatureViewController::TemperatureViewController(QObject* parent) : TemperatureViewController(Options {}, parent) {}

// Whatever the options leave out is filled with the application's shared object. The controller
// keeps plain pointers to them and uses the monitor in its destructor, so the objects passed in
// must outlive it.
TemperatureViewController::TemperatureViewController(Options options, QObject* parent)
    : ViewController(parent), m_options(std::move(options))
{
    if (!m_options.monitor)
        m_options.monitor = &TemperatureMonitor::shared();
    if (!m_options.fans)
        m_options.fans = &FanControl::shared();
    if (!m_options.heat)
        m_options.heat = &HeatGuard::shared();
    if (!m_options.runModal)
        m_options.runModal = [](QMessageBox& alert) { alert.exec(); };
    if (!m_options.setMenuBarVisible)
        m_options.setMenuBarVisible = [](bool show) {
            if (StatusItemController* item = StatusItemController::applicationItem())
                item->setVisible(show);
        };
}

TemperatureViewController::~TemperatureViewController()
{
    // The request is registered under this address, so it has to be withdrawn before the address
    // stops belonging to a controller. Otherwise the monitor would go on delivering every sample
    // for a tab that is gone.
    if (m_askingEverySample)
        m_options.monitor->wantEverySample(this, false);
    // A table still shown must not ask a controller that is gone for cells.
    if (m_table) {
        m_table->setCellProvider({});
    }
}

void TemperatureViewController::loadView()
{
    // The two cards side by side, the same width and height.
    auto* topRow = new QWidget;
    auto* top = new QHBoxLayout(topRow);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(14);
    top->addWidget(loadHeaderCard(), 1);
    top->addWidget(loadFanCard(), 1);
    // At least 220 pt high, and never lower than the cards' contents (a minimum set on a card itself
    // would let the row squeeze them below their contents when the tab is short).
    top->addSpacerItem(new QSpacerItem(0, 220, QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 12, 16, 12);
    stack->setSpacing(10);
    stack->addWidget(topRow);
    stack->addWidget(loadHeatCard());
    stack->addWidget(loadHistoryAndSensors(), 1);

    // Everything fits from the window's minimum size up, so the tab itself does not scroll there; the
    // scroll area is only for a window made shorter than its contents (large fonts).
    auto* scrollArea = new QScrollArea;
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content follows the viewport's size but not below its own minimum, and only then does
    // the tab scroll. This is why the wrapping labels report their lines as a minimum height.
    scrollArea->setWidgetResizable(true);
    scrollArea->setWidget(content);
    scrollArea->viewport()->setAutoFillBackground(false);
    // Comes after setWidget, which switches this property on for the widget it is given.
    content->setAutoFillBackground(false);
    auto* root = new QWidget;
    auto* rootLayout = new QVBoxLayout(root);
    rootLayout->setContentsMargins(0, 0, 0, 0);
    rootLayout->addWidget(scrollArea);
    setView(root);

    // Each time the tab shows, the fan card takes the warm colours while the last CPU value is at or
    // above the fan controller's hot threshold.
    root->installEventFilter(this);

    // The monitor calls a new observer at once with its last sample. While the tab is hidden nobody
    // looks at it: it catches up with the last sample when it shows again.
    QPointer<TemperatureViewController> self(this);
    // Registered last, since the call may come back at once and needs the view and every widget
    // that update writes to. The token is not kept: the callback stays registered and does nothing
    // once self is null.
    m_options.monitor->addObserver([self](const std::optional<TempSnapshot>& sample) {
        if (!self)
            return;
        if (self->view()->isVisible())
            self->update(sample);
        else
            self->m_behind = true;
    });
}

QWidget* TemperatureViewController::loadHeaderCard()
{
    bigLabel = new Label(QStringLiteral("—"));
    bigLabel->setFont(UI::font(56, UI::Weight::semibold));
    // Stands until the first sample, which replaces both the text and the colour.
    statusPill = new PillView("Lendo sensores…", SystemColor::gray);
    sourceLabel = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);
    statsLabel = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);
    for (Label* l : {sourceLabel, statsLabel})
        l->setAlignment(Qt::AlignCenter);
    menuBarBox = checkbox("Mostrar temperatura na barra de menus",
                          Settings::standard().boolean("showMenuBarTemp").value_or(true));
    connect(menuBarBox, &QCheckBox::toggled, this, [this](bool on) { m_options.setMenuBarVisible(on); });
    intervalPopup = new QComboBox;
    for (double seconds : Model::intervals())
        intervalPopup->addItem(qs(L("A cada %d s", static_cast<int>(seconds))));
    // An interval that is not among the offered ones gives -1, which leaves the popup without a
    // choice instead of showing a wrong one.
    intervalPopup->setCurrentIndex(Model::intervalIndex(m_options.monitor->interval()).value_or(-1));
    // Qt emits activated only for a choice made by the user, so setting the index from code does
    // not send the interval back to the monitor.
    connect(intervalPopup, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(Model::intervals().size()))
            m_options.monitor->setInterval(Model::intervals()[static_cast<size_t>(index)]);
    });
    // A short label beside the popup that names it: it keeps its whole text, and the card takes the
    // width it needs from the fan card when the window is narrow.
    Label* intervalTitle = UI::label("Atualizar:", 12);
    intervalTitle->setMinimumWidth(intervalTitle->sizeHint().width());
    // The readings change every few seconds, their sizes seldom.
    QWidget* sourceFence = UI::fenced(sourceLabel);
    QWidget* statsFence = UI::fenced(statsLabel);
    QWidget* header = centredColumn(
        {UI::label("Temperatura da CPU", 13, UI::Weight::semibold, SystemColor::secondaryLabel),
         UI::hstack({UI::fenced(bigLabel), statusPill}, 14), sourceFence, statsFence,
         UI::hstack({menuBarBox, intervalTitle, intervalPopup}, 8),
         UI::label("Leitura direta do SMC (AppleSMC)", 11, UI::Weight::regular, SystemColor::tertiaryLabel)},
        {0, 0, 0, 14});
    // Without an alignment the fences span the column, and their labels centre the text
    // themselves.
    for (QWidget* w : std::initializer_list<QWidget*> {sourceFence, statsFence})
        header->layout()->setAlignment(w, Qt::Alignment());
    return makeCard(header);
}

QWidget* TemperatureViewController::loadFanCard()
{
    auto* fitting = new FittingLabel;
    fitting->setFittedText(QStringLiteral("—"));
    fitting->setAlignment(Qt::AlignCenter);
    // updateFanCard casts this back to FittingLabel, so no other kind of label may be stored here.
    fanValue = fitting;
    fanRange = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);
    fanBar = new FanBarView;
    fanAlert = new WrappingLabel("", 12, UI::Weight::semibold, SystemColor::orange);
    fanAlert->hide();
    fanMode = new WrappingLabel("Controle automático do macOS", 11, UI::Weight::regular, SystemColor::tertiaryLabel);
    fanRange->setAlignment(Qt::AlignCenter);
    FanControl* fans = m_options.fans;
    fanMinus = UI::button("−", this, [fans] { fans->decrease(); });
    fanPlus = UI::button("+", this, [fans] { fans->increase(); });
    fanAuto = UI::button("Automático", this, [fans] { fans->setAutomatic(); });
    fanActivate = UI::button("Ativar controle…", this, [this] { fanActivateClicked(); });
    for (QPushButton* b : {fanMinus, fanPlus})
        b->setFixedWidth(44);
    fanSmartBox = checkbox("Acelerar a ventoinha antes de esquentar demais", fans->smartEnabled());
    connect(fanSmartBox, &QCheckBox::toggled, this, [fans](bool on) { fans->setSmartEnabled(on); });
    QWidget* fanValueFence = UI::fenced(fanValue);
    QWidget* fanRangeFence = UI::fenced(fanRange);
    QWidget* fanColumn = centredColumn({UI::label("Ventoinha", 13, UI::Weight::semibold, SystemColor::secondaryLabel),
                                        fanValueFence, fanBar, fanRangeFence, fanMode,
                                        UI::hstack({fanMinus, fanPlus, fanAuto, fanActivate}, 8), fanSmartBox,
                                        fanAlert},
                                       {0, 0, 0, 0, 14});
    // The bar takes most of the card's width.
    fanBar->setMinimumWidth(260);
    fanBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // These take the card's whole width (their texts are centred), so the long ones wrap or fit.
    for (QWidget* w : std::initializer_list<QWidget*> {fanValueFence, fanBar, fanRangeFence, fanMode, fanAlert})
        fanColumn->layout()->setAlignment(w, Qt::Alignment());
    fanCard = makeCard(fanColumn);
    QPointer<TemperatureViewController> self(this);
    // This assignment replaces a listener set earlier. It comes after all the widgets are made
    // because refreshFanControls tests only fanActivate before applyFanControls uses the others.
    fans->onChange = [self] {
        if (self)
            self->refreshFanControls();
    };
    styleFanCard(false);
    // No sample has been stored at this point, so the access is unknown: the buttons and the smart
    // switch start hidden under the automatic mode text.
    refreshFanControls();
    return fanCard;
}

// The applications loading the processor, and the button that holds the busiest back.
QWidget* TemperatureViewController::loadHeatCard()
{
    heatTitle = UI::label("O que está esquentando o Mac", 13, UI::Weight::semibold, SystemColor::secondaryLabel);
    heatLabel = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);
    heatLabel->setElideMode(Qt::ElideRight);
    heatButton = UI::button("Esfriar", this, [this] { heatButtonClicked(); });
    auto* heatRow = new QWidget;
    auto* heatRowLayout = new QHBoxLayout(heatRow);
    heatRowLayout->setContentsMargins(0, 0, 0, 0);
    heatRowLayout->setSpacing(10);
    heatRowLayout->addWidget(heatLabel, 1);
    heatRowLayout->addWidget(heatButton);
    auto* heatColumn = new QWidget;
    auto* heatColumnLayout = new QVBoxLayout(heatColumn);
    heatColumnLayout->setContentsMargins(0, 0, 0, 0);
    heatColumnLayout->setSpacing(6);
    heatColumnLayout->addWidget(heatTitle);
    heatColumnLayout->addWidget(heatRow);
    heatNote = UI::label("", 12, UI::Weight::regular, SystemColor::secondaryLabel);
    heatNote->setElideMode(Qt::ElideRight);
    heatColumnLayout->addWidget(heatNote);
    heatCard = makeCard(heatColumn);
    QPointer<TemperatureViewController> self(this);
    // As with the fans, the listener is set and called only once the title, line, button and note
    // exist, since refreshHeat tests the button alone.
    m_options.heat->onChange = [self] {
        if (self)
            self->refreshHeat();
    };
    refreshHeat();
    return heatCard;
}

// The history graph beside the sensor table, both taking the height the cards leave: stacked, the graph's
// 170 pt and the cards left the table three rows at the default window size.
QWidget* TemperatureViewController::loadHistoryAndSensors()
{
    graph = new GraphView;
    // The graph holds as many points as the monitor's record: 150 samples, which at one every 2 s
    // is 300 s, or five minutes.
    graph->setCapacity(TemperatureMonitor::historyCapacity);
    graph->setMinimumHeight(100);
    graph->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // The identifiers are read again in cellText and sensorCell. Renaming "value" would still show
    // temperatures, because cellText falls through to them, but would lose the right alignment and
    // the colour.
    auto [scroll, table] = UI::makeTable({{QStringLiteral("label"), "Sensor", 300},
                                          {QStringLiteral("group"), "Grupo", 130},
                                          {QStringLiteral("key"), "Chave SMC", 90},
                                          {QStringLiteral("value"), "Temperatura", 110}},
                                         24);
    sensorsTable = table;
    m_table = table;
    // The model supplies the row count and plain texts, the cell provider below the widgets, and
    // both read m_sensors. The list is replaced just before the table is told to reload, so a row
    // beyond its new end is answered with an empty text.
    m_model = new ListModel(
        *table, [this] { return static_cast<int>(m_sensors.size()); },
        [this](int row, int column) {
            const auto& columns = sensorsTable->columns();
            if (row < 0 || row >= static_cast<int>(m_sensors.size()) || column < 0
                || column >= static_cast<int>(columns.size()))
                return QString();
            return qs(Model::cellText(m_sensors[static_cast<size_t>(row)], columns[static_cast<size_t>(column)].id.toStdString()));
        },
        this);
    table->setModel(m_model);
    // Captures the bare controller, which is why the destructor takes the provider away again.
    table->setCellProvider([this](TableView&, const QString& column, int row) { return sensorCell(column, row); });
    scroll->setMinimumHeight(120);

    auto* sensors = new QWidget;
    auto* sensorsLayout = new QVBoxLayout(sensors);
    sensorsLayout->setContentsMargins(0, 0, 0, 0);
    sensorsLayout->setSpacing(10);
    sensorsLayout->addWidget(UI::label("Todos os sensores", 13, UI::Weight::semibold));
    sensorsLayout->addWidget(scroll, 1);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(14);
    rowLayout->addWidget(graph, 2);
    rowLayout->addWidget(sensors, 3);
    return row;
}

// Sees the root view's events and passes each one on, consuming none. On show the order matters:
// ask for every sample, catch up, then colour the fan card from the sample just stored.
bool TemperatureViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched == view()) {
        // The graph and the session's figures draw every sample while the tab is shown. Samples that
        // were not delivered meanwhile are in the monitor's record: the tab catches up with it.
        m_options.monitor->wantEverySample(this, true);
        m_askingEverySample = true;
        const std::optional<TempSnapshot> last = m_options.monitor->last();
        // Either condition is enough. m_behind without a last sample means the monitor called
        // while the tab was hidden but has nothing to show, so the header reports the sensor as
        // unavailable. With neither, the initial texts stay.
        if (m_behind || last) {
            m_behind = false;
            update(last);
        }
    }
    // The flag pairs each withdrawal with an earlier request, and clearing it keeps the destructor
    // from withdrawing a second time.
    if (event->type() == QEvent::Hide && watched == view() && m_askingEverySample) {
        m_options.monitor->wantEverySample(this, false);
        m_askingEverySample = false;
    }
    if (event->type() == QEvent::Show && watched == view() && fanCard) {
        // After a failed sample this is still the last good one, because update returns before it
        // stores an empty snapshot. A missing CPU value counts as 0 and leaves the card plain.
        const double t = m_lastSnap && m_lastSnap->cpu ? *m_lastSnap->cpu : 0;
        styleFanCard(t >= FanControl::hotThreshold());
    }
    return ViewController::eventFilter(watched, event);
}

void TemperatureViewController::update(const std::optional<TempSnapshot>& snapshot)
{
    const Model::Header h = Model::header(snapshot);
    bigLabel->setText(qs(h.bigText));
    if (h.tone) {
        bigLabel->setTextColor(UI::tempColor(*h.tone));
        statusPill->set(UI::tempStatus(*h.tone), UI::tempColor(*h.tone));
    } else {
        bigLabel->setTextColor(SystemColor::label);
        statusPill->set(h.pillText, SystemColor::gray);
    }
    sourceLabel->setText(qs(h.sourceText));
    // Model::header sets keepsRest for every empty snapshot, so past this point the snapshot holds
    // a value. The dereference further down relies on that.
    if (h.keepsRest)
        return;
    if (auto stats = Model::statsLine(m_options.monitor->sessionMin(), m_options.monitor->sessionAverage(),
                                      m_options.monitor->sessionMax()))
        statsLabel->setText(qs(*stats));
    // Must come before applyFanControls, which judges from m_lastSnap whether the fans can be
    // written. The other way round, the first sample would leave the controls at unknown access.
    updateFanCard(snapshot);
    applyFanControls();
    graph->setValues(m_options.monitor->history());

    // Noted before the reload so that the row can be selected again afterwards. selectedRows lists
    // only rows selected across all columns, so it can be empty although something is selected.
    std::optional<int> selected;
    if (auto* selection = sensorsTable->selectionModel(); selection && selection->hasSelection())
        selected = selection->selectedRows().isEmpty() ? std::nullopt
                                                       : std::optional<int>(selection->selectedRows().front().row());
    // The order is fixed: store the sorted list, let the table reload from it, then select, with
    // the position checked against the new number of rows.
    m_sensors = Model::sortedSensors(snapshot->sensors);
    m_model->reload();
    if (auto again = Model::reselect(selected, m_sensors.size()))
        sensorsTable->selectRow(*again);
}

void TemperatureViewController::updateFanCard(const std::optional<TempSnapshot>& snapshot)
{
    // refreshFanControls passes m_lastSnap itself, so the parameter may refer to this very member
    // and the assignment then changes nothing.
    m_lastSnap = snapshot;
    if (!snapshot)
        return;
    // The fan list is asked for afresh each time, so an unchanged sample can still give another
    // range and bar once the controller knows the factory minimum.
    const Model::FanCard card = Model::fanCard(*snapshot, m_options.fans->fans());
    static_cast<FittingLabel*>(fanValue)->setFittedText(qs(card.value));
    fanRange->setText(qs(card.range));
    fanBar->setFraction(card.fraction);
    fanAlert->setText(qs(card.alert.value_or("")));
    fanAlert->setVisible(card.alert.has_value());
    styleFanCard(card.hot);
}

void TemperatureViewController::styleFanCard(bool hot) { static_cast<Card*>(fanCard)->setHot(hot); }

// Runs when the controller reports a change, possibly with no new sample. The card is redrawn from
// the stored one, since its range depends on the controller too.
void TemperatureViewController::refreshFanControls()
{
    if (!fanActivate)
        return;
    applyFanControls();
    if (m_lastSnap)
        updateFanCard(m_lastSnap);
}

void TemperatureViewController::applyFanControls()
{
    const FanControl& f = *m_options.fans;
    // Filled by position, so the values must follow the order of the fields in Model::FanState.
    // The first four are all booleans, and swapping two of them would compile unnoticed.
    const Model::FanControls c = Model::fanControls({f.helperReady(), f.isInstalled(), f.isOutdated(),
                                                     f.unreachableForAWhile(), f.mode(), f.fans(),
                                                     f.targetDescription(), Model::fanAccess(m_lastSnap)});
    fanActivate->setHidden(c.activateHidden);
    fanSmartBox->setHidden(c.smartHidden);
    fanActivate->setText(qs(c.activateTitle));
    for (QPushButton* b : {fanMinus, fanPlus, fanAuto})
        b->setHidden(c.stepsHidden);
    fanMinus->setEnabled(c.minusAndAutoEnabled);
    fanAuto->setEnabled(c.minusAndAutoEnabled);
    // Without a value the button stays as it was, which happens while the controller lists no
    // fans.
    if (c.plusEnabled)
        fanPlus->setEnabled(*c.plusEnabled);
    fanMode->setText(qs(c.modeText));
    fanMode->setHidden(c.modeText.empty());
}

void TemperatureViewController::fanActivateClicked()
{
    QWidget* window = view()->window();
    // The question is attached to a window, so without one nothing is asked.
    if (!hasWindow())
        return;
    FanControl* fans = m_options.fans;
    const bool outdated = fans->isOutdated();
    auto alert = outdated
        ? UI::alert("Atualizar o serviço da ventoinha?",
                    "O serviço instalado é de uma versão antiga e fica ligado como administrador o tempo todo.\n\nO novo só "
                    "roda enquanto o Tidelark está mexendo na ventoinha e encerra sozinho quando você fecha o app. Pede a "
                    "senha de administrador uma vez.",
                    UI::AlertStyle::informational, {"Atualizar", "Cancelar"})
        : UI::alert("Ativar o controle da ventoinha?",
                    "O Tidelark instala um pequeno serviço do sistema (pede a senha de administrador uma vez).\n\nEle só "
                    "sobe a velocidade mínima da ventoinha, nunca abaixo da de fábrica e nunca a desliga. Volta sozinho ao "
                    "automático quando esfria, quando o app fecha ou trava, ao dormir e ao reiniciar.",
                    UI::AlertStyle::informational, {"Ativar", "Cancelar"});
    // The answer and the end of the installation both come later, when the window may be gone. The
    // callbacks therefore hold a guarded pointer to it and the fan controller's own pointer, and
    // never this controller.
    QPointer<QWidget> target(window);
    UI::beginSheet(std::move(alert), window, [fans, target](int index) {
        // The index is the position in the button list: 0 is the confirming button and 1 is the
        // cancelling one. Both wordings of the question lead to the same install call.
        if (index != 0)
            return;
        fans->install([target](bool ok, std::optional<std::string> message) {
            // Success shows no message here, and a failure has nowhere to be shown once the window
            // is gone.
            if (ok || !target)
                return;
            UI::beginSheet(UI::alert("Não foi possível ativar", message.value_or("Tente de novo."),
                                     UI::AlertStyle::informational, {"OK"}),
                           target);
        });
    });
}

// Reads the guard's whole state on every change instead of tracking differences, so the line,
// button and note always describe the same moment.
void TemperatureViewController::refreshHeat()
{
    if (!heatButton)
        return;
    const HeatGuard& guard = *m_options.heat;
    const Model::HeatCard card = Model::heatCard(guard.isHolding(), guard.heldNames(), guard.top(), guard.canHold());
    heatLabel->setText(qs(card.text));
    heatLabel->setTextColor(card.warm ? SystemColor::orange : SystemColor::secondaryLabel);
    heatButton->setText(qs(card.buttonTitle));
    heatButton->setHidden(card.buttonHidden);
    heatNote->setText(qs(card.note));
    heatNote->setHidden(card.note.empty());
}

void TemperatureViewController::heatButtonClicked()
{
    HeatGuard& guard = *m_options.heat;
    // Decides from the guard's state at the click, not from the text last drawn. holdFirst is
    // returned only when the list has an entry, which front() below needs.
    switch (Model::heatAction(guard.isHolding(), guard.top(), guard.canHold())) {
    case Model::HeatAction::none:
        return;
    case Model::HeatAction::releaseAll:
        guard.releaseAll();
        return;
    case Model::HeatAction::holdFirst:
        break;
    }
    // A copy: the hold may tell the listener, which reads the list again.
    const HeatGuard::HotApp app = guard.top().front();
    // A false result means the application was not held, and only then does the alert follow.
    if (guard.hold(app))
        return;
    const Model::HoldRefused refused = Model::holdRefused(app.name);
    auto alert = UI::alert(refused.title, refused.message, UI::AlertStyle::warning, {refused.button},
                           view() ? view()->window() : nullptr);
    m_options.runModal(*alert);
}

QWidget* TemperatureViewController::sensorCell(const QString& column, int row)
{
    if (row < 0 || row >= static_cast<int>(m_sensors.size()))
        return nullptr;
    const SensorReading& s = m_sensors[static_cast<size_t>(row)];
    const bool value = column == QStringLiteral("value");
    const bool key = column == QStringLiteral("key");
    // Cells are reused per column, under names such as "t.value", because alignment and key style
    // are fixed when a cell is made. A reused cell may still carry another row's text and colour,
    // so both are set on each call.
    TextCell* cell = sensorsTable->reuse<TextCell>(QStringLiteral("t.") + column, [&] {
        return new TextCell(value ? Qt::AlignRight : Qt::AlignLeft, key);
    });
    cell->label->setText(qs(Model::cellText(s, column.toStdString())));
    if (value)
        cell->label->setTextColor(UI::tempColor(s.value));
    return cell;
}
