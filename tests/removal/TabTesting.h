#pragma once

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <condition_variable>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TableView;

// Helpers for driving the removal tabs on the offscreen platform.
namespace TabTesting {

// Runs the main thread's hand-offs and Qt's events until `done` holds or the time is up; false on time-out.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 15000);

// Runs them for a while.
void pumpFor(int milliseconds);

// A gate that worker jobs wait at until the test opens it.
class Gate {
public:
    void open();
    void wait();
    bool isWaiting() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_waiting = 0;
};

// The visible alert shown as a sheet on the window, or nullptr.
QMessageBox* sheet(QWidget* window);

// Waits for a sheet and presses the button at that position of its button list; returns its title.
std::string answerSheet(QWidget* window, int buttonIndex);

// The text a cell of the table shows: a text cell's label or an icon cell's title.
QString cellText(TableView* table, int row, int column);
// The subtitle of an icon cell.
QString cellSubtitle(TableView* table, int row, int column);
// The tooltip of a cell.
QString cellToolTip(TableView* table, int row, int column);

// The widget of that type and object name inside `root`, found as a user finds it on screen; nullptr
// (and a test failure) when there is none.
template <typename T>
T* named(QWidget* root, const char* name)
{
    T* found = root ? root->findChild<T*>(QString::fromUtf8(name)) : nullptr;
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Column of a table by identifier.
int column(TableView* table, const char* id);

// Texts of one column of every row, top to bottom (every row made visible first).
std::vector<std::string> columnTexts(TableView* table, const char* id);

}  // namespace TabTesting
