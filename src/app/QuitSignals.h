#pragma once

#include "platform/UniqueFd.h"

#include <QObject>
#include <array>
#include <csignal>
#include <functional>

class QSocketNotifier;

// Brings SIGTERM, SIGINT and SIGHUP into the event loop, so a signal quits through the same path as
// the menu and the fans and held processes are restored first. The handler only writes the signal's
// number into a pipe; the loop reads it and calls `onSignal` on the main thread. One instance at a time;
// destroying it puts the earlier handlers back.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<int, 3> handled {SIGTERM, SIGINT, SIGHUP};

    explicit QuitSignals(std::function<void(int signo)> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // False when the pipe or a handler could not be set up (the signals then keep their earlier action).
    bool isInstalled() const { return m_installed; }

private:
    void readPending();

    std::function<void(int)> m_onSignal;
    UniqueFd m_read;
    UniqueFd m_write;
    QSocketNotifier* m_notifier = nullptr;
    std::array<struct sigaction, handled.size()> m_previous {};
    bool m_installed = false;
};
