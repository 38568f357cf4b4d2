#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Settings;

// The one main window. Closing it only hides it; the owner decides whether the application quits then.
// With an autosave name its frame is stored in the settings and restored the next time.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);

    // Called after the window closed (it is hidden, not destroyed).
    std::function<void()> onClosed;

    // Uses the frame stored under the name when there is one that fits a screen (the window keeps its
    // place otherwise), and stores every later move and resize under it.
    void setFrameAutosaveName(const std::string& name, Settings& settings);

    // Centres the window on its screen's available area.
    void center();

    // "x y width height", and back; nothing when the text holds no such frame.
    static std::string frameText(const QRect& frame);
    static std::optional<QRect> frameFrom(const std::string& text);

    // The saved frame (grown to the minimum size) when it lies wholly inside one screen's available
    // area; nothing otherwise. A frame saved on another display (or offscreen, where a window wider
    // than the screen is centred at a negative x) would leave the window partly out of reach.
    static std::optional<QRect> restorableFrame(const QRect& saved, const QSize& minimum,
                                                const std::vector<QRect>& availableAreas);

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
