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

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <unistd.h>

int main(int argc, char** argv)
{
    const std::string socketPath = Paths::underRoot("/var/run/com.velmorcade.tidelark.fan.sock");
    const std::string factoryFile = Paths::underRoot("/Library/Application Support/Tidelark/ventoinha-fabrica.plist");

    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--selftest") == 0)
            return SelfTest::run(std::cout);

    // No SMC writes on an ARM machine.
    const bool supported = !CpuArch::isArm();

    if (getuid() != 0) {
        std::fputs("O serviço da ventoinha precisa rodar como root.\n", stderr);
        return 1;
    }

    FanService service(supported, EventLoop::now);
    service.start(factoryFile);

    signal(SIGPIPE, SIG_IGN);

    EventLoop loop;
    if (!loop.valid())
        return 1;
    ServiceSocket::Listener listener;
    loop.addSignals({SIGTERM, SIGINT, SIGHUP}, [&](int) {
        service.restoreAutomatic();
        if (!service.launchdOwned)
            ServiceSocket::removeSocketFile(socketPath, listener);
        loop.stop(0);
    });

    loop.addTimer(5, 5, [&] { service.watchdogTick(); });

    SleepNotices sleepNotices;
    sleepNotices.start(loop, [&] { service.restoreAutomatic(); }, "tidelark-fan-helper",
                       "Devolver as ventoinhas ao mínimo de fábrica antes de dormir");

    int serverFD = ServiceSocket::activated("Listener");
    if (serverFD >= 0) {
        service.launchdOwned = true;
        fcntl(serverFD, F_SETFL, fcntl(serverFD, F_GETFL) | O_NONBLOCK);
    } else {
        // A system root made for a test or a trial may not have the socket's folder yet.
        FileIO::makeDirectories(PathText::deletingLastComponent(socketPath), 0755);
        listener = ServiceSocket::listen(socketPath, 8, 0, Accounts::adminGroup().value_or(0), 0660);
        if (listener.fd < 0)
            return 1;
        serverFD = listener.fd;
    }

    loop.addTimer(15, 15, [&] {
        if (service.idleExpired()) {
            service.restoreAutomatic();
            loop.stop(0);
        }
    });

    FanServer server(service, loop, serverFD);
    if (!server.start())
        return 1;
    return loop.run();
}
