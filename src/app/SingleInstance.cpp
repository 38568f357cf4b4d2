#include "app/SingleInstance.h"

#include "platform/SystemFacts.h"
#include "text/Localization.h"

#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <iostream>

namespace {

// Long enough for a running copy busy with its first layout; a copy stuck longer is reported.
constexpr int kAnswerTimeoutMs = 15000;
// A peer of our own user that connects and says nothing holds the interface no longer than this.
constexpr int kRequestTimeoutMs = 500;

}  // namespace

SingleInstance::Begin SingleInstance::begin()
{
    Begin b;
    const auto place = InstanceChannel::placeForThisSession();
    if (!place) {
        std::cerr << L("Tidelark: sem uma pasta privada para o canal entre cópias; esta cópia roda sozinha.") << "\n";
        return b;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
    for (;;) {
        b.claim = InstanceChannel::claim(*place);
        if (b.claim.role == InstanceChannel::Role::first)
            return b;
        if (b.claim.role == InstanceChannel::Role::unavailable) {
            std::cerr << L("Tidelark: o canal entre cópias não pôde ser aberto (%@); esta cópia roda sozinha.",
                           b.claim.problem)
                      << "\n";
            return b;
        }
        // A copy holds the lock. It may be just ending, so it is asked for a short while at a time and
        // the lock tried again in between: once it is gone, this copy runs.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto answer = InstanceChannel::askToShow(*place, static_cast<int>(std::clamp<int64_t>(left.count(), 0, 2000)));
        if (answer || left.count() <= 0) {
            const bool shown = answer && *answer == InstanceChannel::shownReply;
            if (!shown)
                std::cerr << L("Tidelark: já há uma cópia aberta, mas ela não mostrou a janela.") << "\n";
            b.exitStatus = shown ? 0 : 1;
            return b;
        }
    }
}

SingleInstance::SingleInstance(InstanceChannel::Claim claim, std::function<bool()> show, QObject* parent)
    : QObject(parent), m_claim(std::move(claim)), m_show(std::move(show))
{
    if (m_claim.role != InstanceChannel::Role::first || !m_claim.listener)
        return;
    m_notifier = new QSocketNotifier(m_claim.listener.get(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { serveWaiting(); });
    // Launches that came while this copy was starting are waiting already.
    serveWaiting();
}

SingleInstance::~SingleInstance()
{
    if (m_notifier)
        m_notifier->setEnabled(false);
}

void SingleInstance::serveWaiting()
{
    for (;;) {
        InstanceChannel::Request r =
            InstanceChannel::takeRequest(m_claim.listener.get(), SystemFacts::realUserId(), kRequestTimeoutMs);
        if (r.outcome == InstanceChannel::RequestOutcome::nothingWaiting)
            return;
        if (r.outcome != InstanceChannel::RequestOutcome::received)
            continue;
        if (r.line == InstanceChannel::showRequest) {
            const bool shown = m_show && m_show();
            InstanceChannel::reply(r, shown ? InstanceChannel::shownReply : InstanceChannel::notShownReply);
        }
    }
}
