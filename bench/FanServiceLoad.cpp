// Load on the fan service: first one client sending requests one after another (the application's own
// pattern), then many clients at once, each sending requests one connection at a time; for both, the
// median and 99th percentile of each exchange. Against the real program on an emulated SMC, next to a
// plain blocking accept-read-reply loop with the same listen queue on the same machine in the same run
// (the reference), with the ratio of the tails. Reports requests per second, how many went unanswered,
// and the load average before and after. The one client asks as root, then as an administrator who is not root
// (user 65534, whose group is made the administrators' group), as the application does.
//
//   bench_fan_service_load [CLIENTS [REQUESTS_PER_CLIENT [SEQUENTIAL_REQUESTS]]]      (as root)

#include "platform/FileIO.h"
#include "platform/Process.h"
#include "platform/ServiceSocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct Latency {
    double perSecond = 0;
    double median = 0;   // milliseconds
    double p99 = 0;
    long lost = 0;
};

void percentiles(std::vector<double>& ms, Latency& l)
{
    std::sort(ms.begin(), ms.end());
    l.median = ms[ms.size() / 2];
    l.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Many clients at once, each one request after another.
Latency load(const std::string& socket, const std::string& request, const std::string& expectPrefix, int clients, int each)
{
    std::atomic<long> lost {0};
    std::vector<std::vector<double>> times(static_cast<size_t>(clients));
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            std::vector<double>& mine = times[static_cast<size_t>(c)];
            mine.reserve(static_cast<size_t>(each));
            for (int i = 0; i < each; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                auto reply = ServiceSocket::exchange(socket, request, 20000);
                mine.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
                if (!reply || reply->rfind(expectPrefix, 0) != 0)
                    ++lost;
            }
        });
    for (auto& t : threads)
        t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (const auto& mine : times)
        all.insert(all.end(), mine.begin(), mine.end());
    Latency l;
    l.lost = lost;
    l.perSecond = static_cast<double>(static_cast<long>(all.size()) - l.lost) / seconds;
    percentiles(all, l);
    return l;
}

std::string loadAverage()
{
    auto text = FileIO::readFile("/proc/loadavg", 4096).value_or("?");
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// One client, one request after another.
Latency sequential(const std::string& socket, const std::string& request, const std::string& expectPrefix, int count)
{
    std::vector<double> ms;
    ms.reserve(static_cast<size_t>(count));
    Latency l;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        auto reply = ServiceSocket::exchange(socket, request, 20000);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!reply || reply->rfind(expectPrefix, 0) != 0)
            ++l.lost;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    l.perSecond = static_cast<double>(count - l.lost) / seconds;
    percentiles(ms, l);
    return l;
}

void report(const char* name, const Latency& l)
{
    std::printf("%-34s %9.0f requests/s  median %.3f ms  p99 %.3f ms  lost %ld\n", name, l.perSecond, l.median, l.p99,
                l.lost);
}

// The reference: one connection at a time, blocking read, one reply.
void referenceServer(int fd, std::atomic<bool>* stop)
{
    while (!*stop) {
        const int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        char buf[65];
        if (recv(c, buf, 64, 0) > 0)
            (void)!send(c, "OK\n", 3, MSG_NOSIGNAL);
        close(c);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const int clients = argc > 1 ? std::atoi(argv[1]) : 64;
    const int each = argc > 2 ? std::atoi(argv[2]) : 300;
    const int inSequence = argc > 3 ? std::atoi(argv[3]) : 20000;
    if (geteuid() != 0 || clients < 1 || each < 1 || inSequence < 1) {
        std::fprintf(stderr, "usage (as root): bench_fan_service_load [CLIENTS [REQUESTS_PER_CLIENT [SEQUENTIAL_REQUESTS]]]\n");
        return 2;
    }
    char tmpl[] = "/tmp/tidelark-bench-XXXXXX";
    const std::string base = mkdtemp(tmpl);
    const std::string root = base + "/root";
    FileIO::makeDirectories(root + "/var/run");
    const std::string smc = base + "/smc.txt";
    FileIO::writeFileAtomically(smc, "FNum ui8_ 1 02\nF0Ac fpe2 2 1c2c\nF0Mn fpe2 2 1c20\nF0Mx fpe2 2 5c9c\n"
                                     "F1Ac fpe2 2 1c2c\nF1Mn fpe2 2 1c20\nF1Mx fpe2 2 6134\n");
    const std::string serviceSocket = root + "/var/run/com.velmorcade.tidelark.fan.sock";

    // The unprivileged administrator reaches the socket through these folders.
    for (const std::string& folder : {base, root, root + "/var", root + "/var/run"})
        chmod(folder.c_str(), 0755);
    const group* nobodysGroup = getgrgid(65534);
    const std::string adminGroup = nobodysGroup ? nobodysGroup->gr_name : "";

    const pid_t service = fork();
    if (service == 0) {
        if (!adminGroup.empty())
            setenv("TIDELARK_ADMIN_GROUP", adminGroup.c_str(), 1);
        setenv("TIDELARK_SYSROOT", root.c_str(), 1);
        setenv("TIDELARK_SMC_EMULATOR", smc.c_str(), 1);
        execl(TIDELARK_FAN_HELPER, TIDELARK_FAN_HELPER, static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !ServiceSocket::exchange(serviceSocket, "PING\n", 200); ++i)
        usleep(10000);

    const std::string refSocket = base + "/reference.sock";
    const int refFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", refSocket.c_str());
    bind(refFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The same queue of waiting connections as the service's own socket.
    listen(refFd, SOMAXCONN);
    std::atomic<bool> stop {false};
    std::thread reference(referenceServer, refFd, &stop);

    std::printf("load average before: %s\n", loadAverage().c_str());
    std::printf("one client, %d requests in sequence\n", inSequence);
    const Latency refOne = sequential(refSocket, "PING\n", "OK", inSequence);
    const Latency pingOne = sequential(serviceSocket, "PING\n", "OK", inSequence);
    const Latency statusOne = sequential(serviceSocket, "STATUS\n", "OK suportado=", inSequence);
    report("reference blocking loop, PING", refOne);
    report("tidelark-fan-helper, PING", pingOne);
    report("tidelark-fan-helper, STATUS", statusOne);
    std::printf("ratio STATUS to reference: %.2f requests/s, %.2f p99\n", statusOne.perSecond / refOne.perSecond,
                statusOne.p99 / refOne.p99);
    // The same client as an administrator who is not root: the service checks its groups.
    long adminLost = 0;
    std::fflush(stdout);
    const pid_t admin = adminGroup.empty() ? -1 : fork();
    if (admin == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        const Latency statusAdmin = sequential(serviceSocket, "STATUS\n", "OK suportado=", inSequence);
        report("tidelark-fan-helper, STATUS, admin", statusAdmin);
        std::printf("ratio STATUS as admin to reference: %.2f requests/s, %.2f p99\n", statusAdmin.perSecond / refOne.perSecond,
                    statusAdmin.p99 / refOne.p99);
        std::fflush(stdout);
        _exit(statusAdmin.lost == 0 ? 0 : 1);
    }
    if (admin > 0) {
        int adminStatus = 0;
        waitpid(admin, &adminStatus, 0);
        adminLost = WIFEXITED(adminStatus) && WEXITSTATUS(adminStatus) == 0 ? 0 : 1;
    } else {
        std::printf("no group 65534: the administrator who is not root is left out\n");
    }
    std::printf("\n");

    std::printf("%d clients x %d requests, one connection per request\n", clients, each);
    const Latency ref = load(refSocket, "PING\n", "OK", clients, each);
    const Latency ping = load(serviceSocket, "PING\n", "OK", clients, each);
    const Latency status = load(serviceSocket, "STATUS\n", "OK suportado=", clients, each);
    report("reference blocking loop, PING", ref);
    report("tidelark-fan-helper, PING", ping);
    report("tidelark-fan-helper, STATUS", status);
    std::printf("ratio PING to reference: %.2f requests/s, %.2f p50, %.2f p99\n", ping.perSecond / ref.perSecond,
                ping.median / ref.median, ping.p99 / ref.p99);
    std::printf("ratio STATUS to reference: %.2f requests/s, %.2f p50, %.2f p99\n", status.perSecond / ref.perSecond,
                status.median / ref.median, status.p99 / ref.p99);
    std::printf("load average after: %s\n", loadAverage().c_str());

    stop = true;
    shutdown(refFd, SHUT_RDWR);
    ServiceSocket::exchange(refSocket, "x", 200);
    reference.join();
    close(refFd);
    kill(service, SIGTERM);
    int st = 0;
    waitpid(service, &st, 0);
    Process::run({"/bin/rm", "-rf", base});
    return ping.lost + status.lost + pingOne.lost + statusOne.lost + adminLost == 0 ? 0 : 1;
}
