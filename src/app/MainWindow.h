#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

class Settings;

// The one main window. Closing it only hides it; the owner decides whether the application quits then.
// With an autosave name its frame is stored in the settings and restored the next time.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Called after the window closed (it is hidden, not destroyed).
    std::function<void()> onClosed;

    // Uses the frame stored under the name, when there is a usable one, and stores every later move
    // and resize under it.
    void setFrameAutosaveName(const std::string& name, Settings& settings);

    // Centres the window on its screen's available area.
    void center();

    // "x y width height", and back; nothing when the text holds no such frame.
    static std::string frameText(const QRect& frame);
    static std::optional<QRect> frameFrom(const std::string& text);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void saveFrame();

    std::string m_autosaveKey;
    Settings* m_settings = nullptr;
    QTimer m_saveTimer;
};
