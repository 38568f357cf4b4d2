// Fuzzes the fan service's request handling: any bytes a client may send, against the emulated SMC over
// a file of its own in the temporary folder.

#include "fanservice/FanServer.h"
#include "fanservice/FanService.h"
#include "smc/EmulatedSmc.h"
#include "smc/Smc.h"
#include "smc/SmcBackend.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const char* kSmc =
    "FNum ui8_ 1 03\n"
    "F0Ac fpe2 2 1c2c\nF0Mn fpe2 2 1c20\nF0Mx fpe2 2 5c9c\n"
    "F1Ac flt_ 4 00804845\nF1Mn flt_ 4 0000e144 offset=20\nF1Mx flt_ 4 00c0b945\n"
    "F2Ac fpe2 2 1c2c\nF2Mn fpe2 2 1c20 ro\nF2Mx fpe2 2 6134\n";

std::string smcFile()
{
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/fuzz-fan-" + std::to_string(getpid()) + ".smc";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << kSmc;
    return path;
}

double g_now = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FanService* service = [] {
        static const std::string path = smcFile();
        SmcBackends::setFactory([] { return EmulatedSmc::open(path); });
        auto* s = new FanService(true, [] { return g_now; });
        s->start(std::string("/nonexistent/limits.plist"));
        return s;
    }();
    // The service reads at most this many bytes of a request.
    const size_t n = std::min(size, FanServer::maxRequestBytes);
    const std::string reply = service->reply(reinterpret_cast<const char*>(data), n);
    if (reply.empty() || reply.find('\n') != std::string::npos)
        std::abort();
    for (char c : reply)
        if (static_cast<unsigned char>(c) >= 0x80)
            std::abort();
    g_now += 7;
    service->watchdogTick();
    (void)service->idleExpired();
    return 0;
}
