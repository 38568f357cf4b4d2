// Fuzzes the fan service's request handling: any bytes a client may send, against an SMC held in
// memory (the emulated SMC's own answering code, without its file).

#include "fanservice/FanServer.h"
#include "fanservice/FanService.h"
#include "smc/EmulatedSmc.h"
#include "smc/Smc.h"
#include "smc/SmcBackend.h"

#include <cstdlib>
#include <string>

namespace {

const char* kSmc =
    "FNum ui8_ 1 03\n"
    "F0Ac fpe2 2 1c2c\nF0Mn fpe2 2 1c20\nF0Mx fpe2 2 5c9c\n"
    "F1Ac flt_ 4 00804845\nF1Mn flt_ 4 0000e144 offset=20\nF1Mx flt_ 4 00c0b945\n"
    "F2Ac fpe2 2 1c2c\nF2Mn fpe2 2 1c20 ro\nF2Mx fpe2 2 6134\n";

EmulatedSmc::Table g_table;

class MemoryBackend : public SmcBackend {
public:
    int call(const SmcRecord& in, SmcRecord& out) override { return EmulatedSmc::answer(g_table, in, out, nullptr); }
};

double g_now = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FanService* service = [] {
        g_table = *EmulatedSmc::parse(kSmc).table;
        SmcBackends::setFactory([] { return std::unique_ptr<SmcBackend>(new MemoryBackend); });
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
