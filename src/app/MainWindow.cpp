/*
 * Keeps the window's geometry between runs as a line of text in the settings. Moves and resizes
 * restart a 400 ms timer that saves when it expires, while closing saves at once. Nothing is
 * stored until setFrameAutosaveName() has supplied the settings object, which is held by pointer
 * and must stay valid while the window can still save.
 */
#include "app/MainWindow.h"

#include "platform/Settings.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <sstream>

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    // Moves and resizes come in bursts; store the frame once they settle.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(400);
    connect(&m_saveTimer, &QTimer::timeout, this, &MainWindow::saveFrame);
}

std::string MainWindow::frameText(const QRect& frame)
{
    std::ostringstream out;
    out << frame.x() << ' ' << frame.y() << ' ' << frame.width() << ' ' << frame.height();
    return out.str();
}

std::optional<QRect> MainWindow::frameFrom(const std::string& text)
{
    std::istringstream in(text);
    long x = 0, y = 0, w = 0, h = 0;
    if (!(in >> x >> y >> w >> h))
        return std::nullopt;
    in >> std::ws;
    // The limit, 1048576, keeps the casts to int exact and the sums of position and size far from
    // overflow. "10 20 800 600" passes; "10 20 800 600 x" fails because text remains.
    constexpr long limit = 1 << 20;
    if (!in.eof() || w <= 0 || h <= 0 || w > limit || h > limit || x < -limit || x > limit || y < -limit
        || y > limit)
        return std::nullopt;
    return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
}

void MainWindow::center()
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Both frameGeometry() and move() include the window's decorations, whereas saving and
    // restoring use the pair without them, geometry() and setGeometry().
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::setFrameAutosaveName(const std::string& name, Settings& settings)
{
    m_autosaveKey = "NSWindow Frame " + name;
    // Set before the early returns, so later moves are stored even when no earlier frame was
    // found.
    m_settings = &settings;
    const auto stored = settings.string(m_autosaveKey);
    const auto frame = stored ? frameFrom(*stored) : std::nullopt;
    if (!frame)
        return;
    std::vector<QRect> areas;
    for (QScreen* screen : QGuiApplication::screens())
        areas.push_back(screen->availableGeometry());
    if (const auto usable = restorableFrame(*frame, minimumSize(), areas))
        setGeometry(*usable);
}

std::optional<QRect> MainWindow::restorableFrame(const QRect& saved, const QSize& minimum,
                                                 const std::vector<QRect>& availableAreas)
{
    // A saved 300x200 with a minimum of 800x500 is tested as 800x500 from the same top-left
    // corner.
    const QRect frame(saved.topLeft(), saved.size().expandedTo(minimum));
    for (const QRect& area : availableAreas)
        if (area.contains(frame))
            return frame;
    return std::nullopt;
}

void MainWindow::saveFrame()
{
    // In these states the last ordinary frame stays stored.
    if (m_settings && !m_autosaveKey.empty() && !isMinimized() && !isMaximized() && !isFullScreen())
        m_settings->set(m_autosaveKey, PlistValue::makeString(frameText(geometry())));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A pending timer might not fire any more if onClosed leads to quitting.
    saveFrame();
    event->accept();
    if (onClosed)
        onClosed();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    if (m_settings)
        m_saveTimer.start();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (m_settings)
        m_saveTimer.start();
}
