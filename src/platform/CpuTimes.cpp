#include "platform/CpuTimes.h"

#include <charconv>

namespace CpuTimes {

std::optional<uint64_t> parseBusyTicks(std::string_view text)
{
    // "cpu  user nice system idle iowait irq softirq steal guest guest_nice": guest time is already
    // inside user and nice, idle, iowait and steal are no one's running time.
    const std::string_view head = "cpu ";
    if (text.substr(0, head.size()) != head)
        return std::nullopt;
    const std::string_view line = text.substr(0, text.find('\n'));
    size_t at = head.size();
    uint64_t fields[7] = {};
    for (uint64_t& field : fields) {
        while (at < line.size() && line[at] == ' ')
            ++at;
        const auto [end, error] = std::from_chars(line.data() + at, line.data() + line.size(), field);
        if (error != std::errc() || end == line.data() + at)
            return std::nullopt;
        at = static_cast<size_t>(end - line.data());
    }
    const uint64_t user = fields[0], nice = fields[1], system = fields[2], irq = fields[5], softirq = fields[6];
    return user + nice + system + irq + softirq;
}

std::optional<uint64_t> busyTicks(const std::string& procRoot) { return Reader(procRoot).busyTicks(); }

Reader::Reader(const std::string& procRoot) : m_stat(procRoot + "/stat") {}

std::optional<uint64_t> Reader::busyTicks()
{
    // The "cpu" line comes first; what follows grows with the processors and interrupts and is not
    // needed, so one read of the head is enough.
    const auto head = m_stat.readHead(1024);
    return head ? parseBusyTicks(*head) : std::nullopt;
}

}  // namespace CpuTimes
