#pragma once

#include "platform/InstanceChannel.h"

#include <QObject>
#include <functional>
#include <optional>

class QSocketNotifier;

// One copy of the application per user and graphical session. Before the toolkit starts, `begin`
// either keeps the channel for this copy or asks the copy already running to show its window; once
// the application runs, the kept channel answers later launches.
class SingleInstance : public QObject {
public:
    struct Begin {
        std::optional<int> exitStatus;  // set when this copy must end now with it
        InstanceChannel::Claim claim;   // the first copy's lock and socket
    };

    // Runs before the toolkit: no display is needed. A later launch ends with 0 once the running copy
    // answers that its window is shown. When no channel can be had the copy runs alone (a warning
    // says why).
    static Begin begin();

    // Answers the requests on the claim's socket; `show` brings the window to the front and tells
    // whether it is now shown.
    SingleInstance(InstanceChannel::Claim claim, std::function<bool()> show, QObject* parent = nullptr);
    ~SingleInstance() override;

private:
    void serveWaiting();

    InstanceChannel::Claim m_claim;
    std::function<bool()> m_show;
    QSocketNotifier* m_notifier = nullptr;
};
