/*
 * Lets a test on the main thread wait for work and then read or press what the window shows.
 * Waiting means pumping: hand-offs from worker threads and Qt events are both run in short turns,
 * since blocking the main thread would keep either from arriving. The sheet and table helpers
 * build on that and report a missing sheet, button or cell as text in parentheses, so a failed
 * comparison says what was absent.
 */
#include "TabTesting.h"

#include "platform/SerialQueue.h"
#include "ui/IconTextCell.h"
#include "ui/Label.h"
#include "ui/TableView.h"
#include "ui/TextCell.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <thread>

namespace TabTesting {

bool pumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds whatever the
    // time limit.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        MainQueue::drain();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void pumpFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    // The extra second keeps the time-out from cutting in before the wait itself is over.
    pumpUntil([&] { return timer.elapsed() >= milliseconds; }, milliseconds + 1000);
}

void Gate::open()
{
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
}

void Gate::wait()
{
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // The flag is checked under the lock, so a gate opened before the wait lets the job straight
    // through. It stays open for later jobs too.
    m_cv.wait(lock, [this] { return m_open; });
    --m_waiting;
}

bool Gate::isWaiting() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting > 0;
}

QMessageBox* sheet(QWidget* window)
{
    for (QMessageBox* box : window->findChildren<QMessageBox*>())
        if (box->isVisible())
            return box;
    return nullptr;
}

std::string answerSheet(QWidget* window, int buttonIndex)
{
    QMessageBox* box = nullptr;
    if (!pumpUntil([&] { return (box = sheet(window)) != nullptr; }))
        return "(no sheet)";
    // Read before the click, which may close the box.
    const std::string title = box->text().toStdString();
    for (QAbstractButton* button : box->buttons())
        if (button->property("alertIndex").toInt() == buttonIndex) {
            button->click();
            pumpFor(1);
            return title;
        }
    return "(no button " + std::to_string(buttonIndex) + ")";
}

QString cellText(TableView* table, int row, int column)
{
    QWidget* cell = table->cellWidget(row, column);
    if (auto* text = qobject_cast<TextCell*>(cell))
        return text->label->text();
    if (auto* icon = qobject_cast<IconTextCell*>(cell))
        return icon->title->text();
    return QStringLiteral("(no cell)");
}

QString cellSubtitle(TableView* table, int row, int column)
{
    auto* icon = qobject_cast<IconTextCell*>(table->cellWidget(row, column));
    return icon ? icon->subtitle->text() : QStringLiteral("(no cell)");
}

QString cellToolTip(TableView* table, int row, int column)
{
    QWidget* cell = table->cellWidget(row, column);
    return cell ? cell->toolTip() : QStringLiteral("(no cell)");
}

int column(TableView* table, const char* id) { return table->columnIndex(QString::fromUtf8(id)); }

std::vector<std::string> columnTexts(TableView* table, const char* id)
{
    std::vector<std::string> out;
    const int c = column(table, id);
    const int rows = table->model()->rowCount();
    for (int row = 0; row < rows; ++row) {
        // Brings the row into view and lets the table react before its cell widget is asked for.
        table->scrollTo(table->model()->index(row, 0));
        QApplication::processEvents();
        out.push_back(cellText(table, row, c).toStdString());
    }
    return out;
}

}  // namespace TabTesting
