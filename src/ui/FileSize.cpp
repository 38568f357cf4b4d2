#include "ui/FileSize.h"

#include "platform/FolderReader.h"
#include "platform/PathStatus.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <optional>
#include <vector>

namespace FileSize {

namespace {

using FolderReader::Kind;
using FolderReader::Status;

int64_t allocated(const Status& st) { return st.blocks * 512; }

// Descriptors held open on the way down. A deeper walk closes the ones nearest the top (which it needs
// again only for folders still to visit there) and reopens them through ".." on the way back, so any
// depth is measured with a few descriptors.
constexpr size_t kOpenLevels = 32;

bool outOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

// One folder on the path from the measured folder down to the one being read.
struct Level {
    UniqueFd fd;                         // closed for levels far above the current one
    uint64_t device = 0;
    uint64_t inode = 0;
    std::vector<std::string> folders;    // its sub-folders, still to walk from `next` on
    size_t next = 0;
    std::string name;                    // its name in the level above
};

class Walk {
public:
    // The sum of everything below the open folder, or nothing when the system refused the descriptors
    // or memory to finish: a part left out would be an undercount nobody could see.
    std::optional<int64_t> run(UniqueFd top)
    {
        Status st;
        if (!FolderReader::status(top.get(), st))
            return 0;
        Level root;
        root.fd = std::move(top);
        root.device = st.device;
        root.inode = st.inode;
        m_levels.push_back(std::move(root));
        list(m_levels.back());
        while (!m_levels.empty()) {
            Level& current = m_levels.back();
            if (current.next < current.folders.size()) {
                if (!descend())
                    return std::nullopt;
                continue;
            }
            const Level done = std::move(current);
            m_levels.pop_back();
            // The folder now being read is always open; one closed on the way down is opened again.
            if (!m_levels.empty() && !m_levels.back().fd.valid() && !reopenParent(done))
                return std::nullopt;
        }
        return m_total;
    }

private:
    // Adds every entry of the folder (sub-folders with their own blocks) and notes the sub-folders.
    void list(Level& level)
    {
        m_listing.start(level.fd.get());
        FolderReader::Entry entry;
        while (m_listing.next(entry)) {
            Status st;
            if (!FolderReader::statusAt(level.fd.get(), entry.name, st))
                continue;  // gone, or not ours to examine: adds nothing
            m_total += allocated(st);
            if (st.kind == Kind::folder)
                level.folders.emplace_back(entry.name, entry.length);
        }
    }

    bool descend()
    {
        Level& parent = m_levels.back();
        const std::string name = parent.folders[parent.next++];
        UniqueFd fd = FolderReader::openFolderAt(parent.fd.get(), name.c_str());
        if (!fd && outOfResources(errno)) {
            // Give back every descriptor between the measured folder and this one, and try once more.
            for (size_t i = 1; i + 1 < m_levels.size(); ++i)
                m_levels[i].fd.reset();
            fd = FolderReader::openFolderAt(parent.fd.get(), name.c_str());
        }
        if (!fd)
            return !outOfResources(errno);  // unreadable or gone: skipped, as the walk goes on
        Status st;
        if (!FolderReader::status(fd.get(), st))
            return true;
        Level child;
        child.fd = std::move(fd);
        child.device = st.device;
        child.inode = st.inode;
        child.name = name;
        m_levels.push_back(std::move(child));
        list(m_levels.back());
        // The measured folder stays open: the way back to any level starts there when ".." cannot.
        if (m_levels.size() > kOpenLevels + 1)
            m_levels[m_levels.size() - 1 - kOpenLevels].fd.reset();
        return true;
    }

    // Reopens the folder above `child` (just finished) through "..", or else by the names from the
    // measured folder down, and checks that it is the folder that was there: a tree moved during the walk
    // cannot lead the walk elsewhere.
    bool reopenParent(const Level& child)
    {
        Level& parent = m_levels.back();
        UniqueFd fd;
        if (child.fd.valid())
            fd = FolderReader::openFolderAt(child.fd.get(), "..");
        if (!fd.valid()) {
            std::string below;
            for (size_t i = 1; i < m_levels.size(); ++i)
                below += (i > 1 ? "/" : "") + m_levels[i].name;
            fd = FolderReader::openFolderBeneath(m_levels.front().fd.get(), below);
        }
        Status st;
        if (!fd.valid() || !FolderReader::status(fd.get(), st) || st.device != parent.device || st.inode != parent.inode)
            return false;
        parent.fd = std::move(fd);
        return true;
    }

    std::vector<Level> m_levels;
    FolderReader::Listing m_listing;
    int64_t m_total = 0;
};

}  // namespace

int64_t of(const std::string& path)
{
    const auto st = PathStatus::entry(path);
    if (!st || st->kind == Kind::symlink)
        return 0;
    if (st->kind != Kind::folder)
        return allocated(*st);
    UniqueFd fd = FolderReader::openFolder(path);
    if (!fd.valid())
        return outOfResources(errno) ? unknown : 0;
    return Walk().run(std::move(fd)).value_or(unknown);
}

}  // namespace FileSize

bool pathExists(const std::string& path) { return PathStatus::entry(path).has_value(); }

bool isDirectory(const std::string& path)
{
    const auto st = PathStatus::target(path);
    return st && st->kind == FolderReader::Kind::folder;
}
