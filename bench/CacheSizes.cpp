// Times the caches pane's size measurement against `du -s` on the same folders, in one run with warm
// caches: the pane's measure (the parallel disk walker per item), the one-thread file size walk it
// replaced, and one `du -s` over every item. The items are what the cache scan finds in a synthetic
// home of about 210,000 files (written once below $TIDELARK_BENCH_DIR, default /var/tmp/tidelark-bench),
// or in the home folder given. Prints each median, the ratios to du and the load average.
//
//   bench_cache_sizes [ROUNDS] [--files N] [--home FOLDER]     (default 9 rounds, 210000 files)

#include "cleaning/CacheCleaner.h"
#include "platform/FileIO.h"
#include "platform/Process.h"
#include "ui/FileSize.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A small file of `bytes` (one block at most, as most cache entries are).
bool writeSmall(const std::string& path, size_t bytes)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    static const std::string data(4096, 'c');
    const bool ok = bytes == 0 || write(fd, data.data(), bytes) == static_cast<ssize_t>(bytes);
    close(fd);
    return ok;
}

// Caches as applications leave them: a browser's flat cache folder of many entries, and 60 application
// caches of nested folders. About `files` files in all.
bool buildHome(const std::string& home, int files)
{
    uint64_t state = 20240601;
    auto next = [&state] {
        state += 0x9e3779b97f4a7c15ULL;
        uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    const int flat = files / 10;
    const std::string chrome = home + "/Library/Application Support/Google/Chrome/Default/Cache/Cache_Data";
    if (!FileIO::makeDirectories(chrome))
        return false;
    for (int i = 0; i < flat; ++i)
        if (!writeSmall(chrome + "/f_" + std::to_string(i), next() % 2 ? next() % 3000 : 0))
            return false;
    const int apps = 60;
    const int perApp = (files - flat) / apps;
    for (int a = 0; a < apps; ++a) {
        const std::string app = home + "/Library/Caches/com.example.app" + std::to_string(a);
        for (int i = 0; i < perApp; ++i) {
            const std::string folder = app + "/d" + std::to_string(i % 37) + "/e" + std::to_string(i % 11);
            if (i < 37 * 11 && !FileIO::makeDirectories(folder))
                return false;
            if (!writeSmall(folder + "/" + std::to_string(i), next() % 2 ? next() % 3000 : 0))
                return false;
        }
    }
    return true;
}

double medianMs(int rounds, const std::function<void()>& work)
{
    work();  // warms the caches
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 9;
    int files = 210000;
    std::string home;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc)
            files = std::atoi(argv[++i]);
        else if (a == "--home" && i + 1 < argc)
            home = argv[++i];
        else if (std::atoi(a.c_str()) > 0)
            rounds = std::atoi(a.c_str());
        else {
            std::fprintf(stderr, "usage: bench_cache_sizes [ROUNDS] [--files N] [--home FOLDER]\n");
            return 2;
        }
    }
    if (home.empty()) {
        const char* place = std::getenv("TIDELARK_BENCH_DIR");
        home = std::string(place && *place ? place : "/var/tmp/tidelark-bench") + "/cache-home-" + std::to_string(files);
        if (!pathExists(home + ".done")) {
            std::fprintf(stderr, "writing %d files below %s…\n", files, home.c_str());
            if (!buildHome(home, files) || !FileIO::writeFileAtomically(home + ".done", "")) {
                std::fprintf(stderr, "could not write the cache home\n");
                return 1;
            }
        }
    }

    // The protection rules take the home folder as the user's own, so its caches may be offered.
    setenv("HOME", home.c_str(), 1);
    std::vector<InstalledAppRef> apps;
    for (int a = 0; a < 60; ++a) {
        const std::string name = "App" + std::to_string(a);
        apps.push_back(std::make_shared<InstalledApp>("/Applications/" + name + ".app", name,
                                                      std::vector<std::string> {name},
                                                      "com.example.app" + std::to_string(a), "1"));
    }
    // What the pane measures: every item of every group the scan finds.
    std::vector<std::string> items;
    for (const auto& group : CacheCleaner::scan(apps, {home, std::nullopt, std::nullopt, 0}))
        for (const auto& item : group->items)
            items.push_back(item->path);
    if (items.empty()) {
        std::fprintf(stderr, "no cache found in %s\n", home.c_str());
        return 1;
    }

    int64_t paneBytes = 0, oldBytes = 0;
    const double pane = medianMs(rounds, [&] {
        paneBytes = 0;
        for (const auto& path : items)
            paneBytes += std::max<int64_t>(0, CacheCleaner::measure(path));
    });
    const double old = medianMs(rounds, [&] {
        oldBytes = 0;
        for (const auto& path : items)
            oldBytes += std::max<int64_t>(0, FileSize::of(path));
    });
    std::vector<std::string> du = {"du", "-s", "-B1", "--"};
    du.insert(du.end(), items.begin(), items.end());
    bool duRan = true;
    const double duMs = medianMs(rounds, [&] { duRan = Process::run(du).succeeded() && duRan; });
    if (!duRan) {
        std::fprintf(stderr, "du failed\n");
        return 1;
    }

    const auto load = FileIO::readFile("/proc/loadavg").value_or("?");
    std::printf("cache sizes of %zu items in %s, median of %d rounds, warm caches\n", items.size(), home.c_str(), rounds);
    std::printf("  pane (parallel walker)   %9.1f ms  %6.2f x du   %lld bytes\n", pane, pane / duMs,
                static_cast<long long>(paneBytes));
    std::printf("  one-thread walk          %9.1f ms  %6.2f x du   %lld bytes\n", old, old / duMs,
                static_cast<long long>(oldBytes));
    std::printf("  du -s                    %9.1f ms  %6.2f x du\n", duMs, 1.0);
    std::printf("  load average: %s", load.c_str());
    return 0;
}
