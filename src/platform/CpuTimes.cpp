#include "platform/CpuTimes.h"

#include "platform/UniqueFd.h"

#include <charconv>
#include <fcntl.h>
#include <unistd.h>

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

std::optional<uint64_t> busyTicks(const std::string& procRoot)
{
    // The "cpu" line comes first; what follows grows with the processors and interrupts and is not
    // needed, so one read of the head is enough.
    const UniqueFd fd(open((procRoot + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    char head[1024];
    const ssize_t n = read(fd.get(), head, sizeof head);
    return n > 0 ? parseBusyTicks(std::string_view(head, static_cast<size_t>(n))) : std::nullopt;
}

}  // namespace CpuTimes
