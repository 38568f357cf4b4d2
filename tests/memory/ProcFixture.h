#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// A folder standing for /proc, written file by file.
class ProcFixture {
public:
    ProcFixture();

    const std::string& root() const { return m_root; }

    void meminfo(const std::string& text);
    void pressure(const std::string& text);

    struct Process {
        int pid = 100;
        std::string comm = "proc";
        char state = 'S';
        int ppid = 1;
        unsigned flags = 0x400000;
        uint64_t startTime = 5000;
        std::optional<uint64_t> rssAnonKb = 1024;
        std::optional<uint64_t> vmSwapKb = 0;
        std::optional<uint64_t> vmRssKb = 2048;
        unsigned uid = 0;
        std::optional<std::string> exe;  // the link's target
        std::optional<std::array<uint64_t, 3>> statm;  // size, resident, shared, in pages
        std::optional<std::string> cmdline;   // the bytes, NUL-separated
        std::optional<uint64_t> loginUid;     // absent: a kernel without audit support
        std::optional<std::string> cgroup;    // the unified hierarchy's path
    };
    void process(const Process& p);

private:
    std::string m_root;
};
