// tidelark-fan-helper: the root service that alone writes fan minimum speeds to the SMC.

#include "fanservice/FanServer.h"
#include "fanservice/FanService.h"
#include "fanservice/SelfTest.h"
#include "platform/Accounts.h"
#include "platform/CpuArch.h"
#include "platform/EventLoop.h"
#include "platform/FileIO.h"
#include "platform/PathText.h"
#include "platform/Paths.h"
#include "platform/ServiceSocket.h"
#include "platform/SleepNotices.h"
#include "platform/UniqueFd.h"
#include "smc/Smc.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

// Every signal whose default action ends the process, apart from SIGKILL and SIGSTOP, which cannot be
// caught, and SIGPIPE, which the service ignores. A fault signal raised by the service itself is still
// delivered at once by the kernel, blocked or not; sent by another process it is an order to stop.
std::vector<int> endingSignals()
{
    std::vector<int> out = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                            SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT, SIGSYS, SIGTRAP, SIGABRT, SIGBUS,
                            SIGFPE, SIGILL, SIGSEGV};
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        out.push_back(s);
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string socketPath = Paths::underRoot("/var/run/com.velmorcade.tidelark.fan.sock");
    const std::string factoryFile = Paths::underRoot("/Library/Application Support/Tidelark/ventoinha-fabrica.plist");

    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--selftest") == 0)
            return SelfTest::run(std::cout);
    // Any other argument is a mistake, not a reason to start the root service.
    if (argc > 1) {
        std::fputs("uso: tidelark-fan-helper [--selftest]\n", stderr);
        return 2;
    }

    if (!Accounts::runsAsRoot()) {
        std::fputs("O serviço da ventoinha precisa rodar como root.\n", stderr);
        return 1;
    }

    // No SMC writes on an ARM machine, nor where no fan minimum can be written at all (the kernel's
    // hardware monitors are only read): such a machine offers no fan control.
    const bool supported = !CpuArch::isArm() && smc_fans_writable();

    FanService service(supported, EventLoop::now);
    service.start(factoryFile);

    ServiceSocket::ignoreBrokenPipes();

    EventLoop loop;
    if (!loop.valid())
        return 1;
    ServiceSocket::Listener listener;
    loop.addSignals(endingSignals(), [&](int) {
        service.restoreAutomatic();
        if (!service.launchdOwned())
            ServiceSocket::removeSocketFile(socketPath, listener);
        loop.stop(0);
    });

    loop.addTimer(5, 5, [&] { service.watchdogTick(); });

    SleepNotices sleepNotices;
    sleepNotices.start(loop, [&] { service.restoreAutomatic(); }, "tidelark-fan-helper",
                       "Devolver as ventoinhas ao mínimo de fábrica antes de dormir");

    UniqueFd serverSocket(ServiceSocket::activated("Listener"));
    if (serverSocket) {
        service.setLaunchdOwned(true);
    } else {
        // A system root made for a test or a trial may not have the socket's folder yet.
        FileIO::makeDirectories(PathText::deletingLastComponent(socketPath), 0755);
        listener = ServiceSocket::listen(socketPath, FanServer::listenBacklog, 0, Accounts::adminGroup().value_or(0), 0660);
        if (listener.fd < 0)
            return 1;
        serverSocket.reset(listener.fd);
    }

    loop.addTimer(15, 15, [&] {
        if (service.idleExpired()) {
            service.restoreAutomatic();
            loop.stop(0);
        }
    });

    FanServer server(service, loop, serverSocket.get());
    if (!server.start())
        return 1;
    const int status = loop.run();
    // However the service ends, it does not leave the fans raised without saying so.
    return service.restoreBeforeExit(EventLoop::pauseFor) ? status : 1;
}
