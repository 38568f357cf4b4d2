/*
 * Turns the kernel's mount table into a list of volumes with names and sizes. The text read by
 * current() goes through parse(), which yields one Mount per well-formed line, and browsable()
 * then filters that list. It needs the whole table at once, since a later line can hide an earlier
 * one. capacity() and volumeName() ask the live system about one mount at a time, whereas parse(),
 * browsable() and capacityOf() work on their arguments alone.
 */
#include "platform/Mounts.h"

#include "platform/FileIO.h"
#include "platform/PathText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <set>
#include <sys/statvfs.h>
#include <tuple>
#include <utility>

namespace Mounts {

namespace {

// Kernel file systems with no storage of their own.
constexpr std::array<std::string_view, 26> kPseudoTypes = {
    "autofs", "binfmt_misc", "bpf", "cgroup", "cgroup2", "configfs", "debugfs", "devpts", "devtmpfs",
    "efivarfs", "fusectl", "hugetlbfs", "mqueue", "nfsd", "nsfs", "proc", "pstore", "ramfs", "rpc_pipefs",
    "securityfs", "selinuxfs", "sysfs", "tmpfs", "tracefs", "fuse.gvfsd-fuse", "fuse.portal",
};

// Decodes the octal escapes that keep spaces and newlines out of the table's fields. It must run
// after split(), or a decoded space would cut a path in two. Example: \040 gives 0 << 6 | 4 << 3 |
// 0 = 32, a space. A backslash without three octal digits after it is copied as it stands.
std::string unescape(std::string_view field)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

// A run of spaces counts as one separator, so no field is empty. The views point into the line's
// text and are valid only as long as it is.
std::vector<std::string_view> split(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Both sides of the colon must hold digits: "8:1" gives 8 and 1, while ":1", "8:" and "8:x" are
// refused. major may already be set when minor fails, so the results count only when this returns
// true.
bool parseDevice(std::string_view text, unsigned& major, unsigned& minor)
{
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size())
        return false;
    const auto number = [](std::string_view digits, unsigned& out) {
        unsigned long v = 0;
        for (char c : digits) {
            if (c < '0' || c > '9' || v > 0xffffffffUL / 10)
                return false;
            v = v * 10 + static_cast<unsigned long>(c - '0');
        }
        out = static_cast<unsigned>(v);
        return true;
    };
    return number(text.substr(0, colon), major) && number(text.substr(colon + 1), minor);
}

bool isPseudo(const Mount& m)
{
    return std::find(kPseudoTypes.begin(), kPseudoTypes.end(), m.fsType) != kPseudoTypes.end();
}

bool isSystemInternal(const Mount& m)
{
    // This exception has to come first, because /run/media is itself inside /run and the loop
    // below would reject it.
    if (PathText::isInside(m.mountPoint, "/run/media"))
        return false;
    for (const char* folder : {"/proc", "/sys", "/dev", "/run"})
        if (PathText::isInside(m.mountPoint, folder))
            return true;
    return false;
}

// The value of "key=" in a comma-separated option list.
std::optional<std::string> option(const std::string& list, std::string_view key)
{
    // The key must fill an item up to its "=". In "rw,subvolid=256,subvol=/@" the key "subvol"
    // passes over subvolid, where "i" follows instead of "=", and yields "/@".
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string_view item = std::string_view(list).substr(start, end - start);
        if (item.size() > key.size() && item.substr(0, key.size()) == key && item[key.size()] == '=')
            return std::string(item.substr(key.size() + 1));
        start = end + 1;
    }
    return std::nullopt;
}

// A mount of a sub-folder rather than of the whole file system: a bind mount, except a btrfs
// subvolume, which is mounted that way on purpose and holds its own data.
bool isFolderBind(const Mount& m)
{
    if (m.root == "/")
        return false;
    // Comparing the whole root tells a subvolume from a folder bound out of it: root /@ with
    // subvol=/@ is kept, root /@/docs with subvol=/@ is a bind mount.
    if (m.fsType == "btrfs") {
        const auto subvolume = option(m.superOptions, "subvol");
        if (subvolume && *subvolume == m.root)
            return false;
    }
    return true;
}

}  // namespace

std::vector<Mount> parse(std::string_view text)
{
    std::vector<Mount> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::vector<std::string_view> f = split(text.substr(start, end - start));
        // Moved on before the checks, so that a line skipped with continue cannot stall the loop.
        start = end + 1;
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const auto dash = std::find(f.begin(), f.end(), std::string_view("-"));
        // The dash ends a varying number of optional fields, so what follows is counted from it.
        // Six fields must stand before it and at least the type and source after it; the
        // super-options may be absent.
        if (f.size() < 6 || dash == f.end() || dash - f.begin() < 6 || f.end() - dash < 3)
            continue;
        Mount m;
        if (!parseDevice(f[2], m.major, m.minor))
            continue;
        m.root = unescape(f[3]);
        m.mountPoint = unescape(f[4]);
        m.options = std::string(f[5]);
        m.fsType = unescape(dash[1]);
        m.source = unescape(dash[2]);
        if (f.end() - dash > 3)
            m.superOptions = std::string(dash[3]);
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Mount> browsable(const std::vector<Mount>& mounts)
{
    // A later mount on the same point hides the earlier one.
    std::vector<bool> visible(mounts.size(), true);
    for (size_t i = 0; i < mounts.size(); ++i)
        for (size_t j = i + 1; j < mounts.size(); ++j)
            if (mounts[j].mountPoint == mounts[i].mountPoint)
                visible[i] = false;

    // A file system is listed once per mounted folder of it: (device, root).
    std::set<std::tuple<unsigned, unsigned, std::string>> listed;
    // The root's entry goes in before the main loop, so a second mount of the same folder is
    // dropped even when it stands earlier in the table.
    for (size_t i = 0; i < mounts.size(); ++i)
        if (visible[i] && mounts[i].mountPoint == "/")
            listed.insert({mounts[i].major, mounts[i].minor, mounts[i].root});

    std::vector<Mount> out;
    for (size_t i = 0; i < mounts.size(); ++i) {
        const Mount& m = mounts[i];
        if (!visible[i])
            continue;
        // Taken before the filters, which would drop a root on tmpfs or one that is a bind mount.
        // The insert below would refuse it too, as it is already listed.
        if (m.mountPoint == "/") {
            out.push_back(m);
            continue;
        }
        if (isPseudo(m) || isSystemInternal(m) || isFolderBind(m))
            continue;
        if (!listed.insert({m.major, m.minor, m.root}).second)
            continue;
        out.push_back(m);
    }
    return out;
}

std::vector<Mount> current()
{
    const auto text = FileIO::readFile("/proc/self/mountinfo");
    return text ? parse(*text) : std::vector<Mount> {};
}

// Example in blocks: of 1000 with 100 free and 50 available, 900 are used and the total is 950, so
// the 50 reserved ones appear nowhere.
Capacity capacityOf(const Blocks& b)
{
    const auto unit = static_cast<int64_t>(b.fragmentSize ? b.fragmentSize : b.blockSize);
    // Some file systems report more free than there are blocks, or more available than free.
    const uint64_t free = std::min(b.free, b.blocks);
    const uint64_t available = std::min(b.available, b.blocks);
    Capacity c;
    // The subtraction is unsigned: without the clamp above, more free blocks than blocks would
    // wrap round to an enormous figure.
    c.used = static_cast<int64_t>(b.blocks - free) * unit;
    c.available = static_cast<int64_t>(available) * unit;
    c.total = c.used + c.available;
    return c;
}

std::optional<Capacity> capacity(const std::string& mountPoint)
{
    struct statvfs st;
    if (statvfs(mountPoint.c_str(), &st) != 0)
        return std::nullopt;
    return capacityOf({st.f_blocks, st.f_bfree, st.f_bavail, st.f_frsize, st.f_bsize});
}

std::string volumeName(const Mount& mount)
{
    const std::string fallback = PathText::lastComponent(mount.mountPoint);
    if (mount.source.rfind("/dev/", 0) != 0)
        return fallback;
    char resolved[PATH_MAX];
    if (!realpath(mount.source.c_str(), resolved))
        return fallback;
    // Both sides are compared fully resolved, because the by-label entries are symbolic links and
    // the source may be one as well, as /dev/mapper names often are.
    const std::string device = resolved;
    std::string label;
    for (const std::string& name : FileIO::listFolder("/dev/disk/by-label").value_or(std::vector<std::string> {})) {
        char target[PATH_MAX];
        if (!realpath(("/dev/disk/by-label/" + name).c_str(), target) || device != target)
            continue;
        // udev writes unsafe bytes as \xHH.
        for (size_t i = 0; i < name.size(); ++i) {
            // Example: My\x20Disk becomes "My Disk". The two hex digits 20 are read as 32, and the
            // index then passes over the x and both digits.
            if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
                label += static_cast<char>(std::strtol(name.substr(i + 2, 2).c_str(), nullptr, 16));
                i += 3;
            } else {
                label += name[i];
            }
        }
        break;
    }
    return label.empty() ? fallback : label;
}

}  // namespace Mounts
