#pragma once

#include "ui/Appearance.h"

#include <QFont>
#include <QIcon>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Label;
class QMessageBox;
class QPushButton;
class QTabWidget;
class QWidget;
class TableView;

// The shared pieces every screen is built from. Texts given to them are Portuguese keys, shown through L.
namespace UI {

enum class Weight { regular, medium, semibold, bold };

// The system font at a size in points (one point is one pixel at scale 1, as the layouts assume).
QFont font(double size, Weight weight = Weight::regular);

// The default label size.
constexpr double systemFontSize = 13;

Label* label(std::string_view text, double size = systemFontSize, Weight weight = Weight::regular,
             SystemColor color = SystemColor::label);

// A push button; `target` (may be nullptr) bounds the action's life, as a target does.
QPushButton* button(std::string_view title, QObject* target, std::function<void()> action);

// Paints the button's face in the colour, its title in white (a destructive action's red button).
void setBezelColor(QPushButton* button, SystemColor color);

// The desktop theme's icon of that name when it has one, else the named fallback icon, else nothing.
std::optional<QIcon> symbol(const QString& name, const std::optional<QString>& fallback = std::nullopt);

// Views in a row centred vertically, or in a column aligned on their leading edges.
QWidget* hstack(const std::vector<QWidget*>& views, int spacing = 8);
QWidget* vstack(const std::vector<QWidget*>& views, int spacing = 6);

// Takes the free width of a row.
QWidget* spacer();

// Keeps a page's repaints inside the page: every page paints under itself what the tab view draws
// there (now and after any change of size, palette or style), so the pane and the window beneath no
// longer paint first; and a page whose size hint changes (a label's new text) no longer has the tab
// view lay itself out and redraw whole while the tab bar keeps its size. For a tab view without
// corner widgets.
void makePagesOpaque(QTabWidget* tabs);

// Lays out now what the widgets changed so far asked to be laid out again. Qt does it one level of
// nesting per pass of its event loop, and draws after each pass: a label that grew inside a row inside a
// page would draw the window two or three times. Laid out first, it is drawn once.
void settleLayouts();

struct ColumnSpec {
    QString id;
    std::string title;  // a key, shown through L
    int width;
};

// A single-selection table with alternating rows; each column's minimum width is the smaller of 40 and
// its width. A Qt table view scrolls itself, so the scroll view and the table are the same widget.
std::pair<QWidget*, TableView*> makeTable(const std::vector<ColumnSpec>& columns, int rowHeight);

enum class AlertStyle { informational, warning, critical };

// An alert with the translated title, message and buttons in order; the first is the default (Return).
// Escape, or closing the alert, answers its cancelling button: the one whose key is "Cancelar", else
// the only button; setCancelButton names another. Without one, Escape does nothing and the alert cannot
// be closed but by a button. The message is at least a readable width, and a byte count ("5.2 MB")
// never breaks across lines. The caller runs it and reads the answer with clickedIndex().
std::unique_ptr<QMessageBox> alert(std::string_view title, std::string_view message,
                                   AlertStyle style = AlertStyle::informational,
                                   const std::vector<std::string>& buttons = {"OK"}, QWidget* parent = nullptr);

// The button at that position of the order given to alert(), or nullptr.
QPushButton* alertButton(const QMessageBox& alert, int index);

// Makes the button at that position the one Escape and closing the alert answer.
void setCancelButton(QMessageBox& alert, int index);

// Marks the button at that position as the destructive choice (a red face, "destructive" property).
void setDestructive(QMessageBox& alert, int index);

// The width below which an alert's message is not wrapped.
constexpr int alertMessageWidth = 420;

// The text with the space inside each byte count ("5.2 MB", "12 bytes") made non-breaking.
std::string keepingByteCountsWhole(const std::string& text);

// The position of the alert's pressed button in the order given to alert(), or -1.
int clickedIndex(const QMessageBox& alert);

// Shows the alert as a sheet: modal to `window` only, returning at once. When a button is pressed the
// completion (when given) gets its position, and the alert goes away.
void beginSheet(std::unique_ptr<QMessageBox> alert, QWidget* window, std::function<void(int)> completion = {});

// Green below 60 °C, yellow below 80, orange below 95, red from 95 (and for a value that is no number).
SystemColor tempColor(double celsius);
std::string tempStatus(double celsius);

}  // namespace UI
