#include "app/SingleInstance.h"

#include "text/Localization.h"

#include <QSocketNotifier>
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
    b.claim = InstanceChannel::claim(*place);
    switch (b.claim.role) {
    case InstanceChannel::Role::first:
        break;
    case InstanceChannel::Role::unavailable:
        std::cerr << L("Tidelark: o canal entre cópias não pôde ser aberto (%@); esta cópia roda sozinha.",
                       b.claim.problem)
                  << "\n";
        break;
    case InstanceChannel::Role::running: {
        const auto answer = InstanceChannel::askToShow(*place, kAnswerTimeoutMs);
        if (answer && *answer == InstanceChannel::shownReply) {
            b.exitStatus = 0;
        } else {
            std::cerr << L("Tidelark: já há uma cópia aberta, mas ela não mostrou a janela.") << "\n";
            b.exitStatus = 1;
        }
        break;
    }
    }
    return b;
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
            InstanceChannel::takeRequest(m_claim.listener.get(), InstanceChannel::currentUser(), kRequestTimeoutMs);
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
