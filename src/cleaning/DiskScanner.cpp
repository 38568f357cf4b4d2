#include "cleaning/DiskScanner.h"

#include "platform/FolderReader.h"
#include "platform/Heap.h"
#include "platform/Mounts.h"
#include "platform/PathText.h"
#include "platform/ProcFs.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

namespace DiskScanner {

namespace {

using FolderReader::Kind;
using Clock = std::chrono::steady_clock;

constexpr int64_t kCheckEvery = 2000;
constexpr auto kReportInterval = std::chrono::milliseconds(250);
// Entries a thread counts locally before adding them to the shared count.
constexpr int64_t kCountBatch = 256;
// Files of a folder measured together; a batch goes to an idle thread when there is one, so a folder of
// many thousand files does not hold up the walk on one thread.
constexpr size_t kBatchSize = 512;
constexpr size_t kSoloBatchSize = 16384;
// A walk of at least this many entries hands the memory its threads freed back to the system.
constexpr int64_t kReleaseAfter = 65536;

// (device, inode) of folders.
struct FolderKey {
    uint64_t device;
    uint64_t inode;
    bool operator==(const FolderKey& o) const { return device == o.device && inode == o.inode; }
};
struct FolderKeyHash {
    size_t operator()(const FolderKey& k) const { return std::hash<uint64_t>()(k.inode * 0x9E3779B97F4A7C15ULL ^ k.device); }
};

// The folders above a mount crossing. Within one mount the folders form a tree, so a folder can only
// be one of its own ancestors (a bind mount of a folder inside itself) when the walk entered its mount
// below that ancestor: it is enough to look a folder up among the ancestors of the nearest crossing
// above it, once per folder instead of once per level.
using CycleGuard = std::unordered_set<FolderKey, FolderKeyHash>;

// The walk's state of one folder from its opening until its last sub-folder is done. Owned by whatever
// still needs it: its own work, the work of its sub-folders and batches (each holds its parent), and a
// file with several links it may yet count.
struct Folder : std::enable_shared_from_this<Folder> {
    std::shared_ptr<DiskNode> node;
    std::shared_ptr<Folder> parent;   // let go of once the folder is finished
    int level = 0;
    uint32_t index = 0;       // its place among its parent's sub-folders in byte order of their names
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t mountId = 0;
    const CycleGuard* guard = nullptr;     // the nearest crossing's; none in the root's own mount
    std::unique_ptr<CycleGuard> ownGuard;  // when this folder is a crossing
    // Its descriptor, closed once no sub-folder or batch needs it (or early, past the budget). The
    // root's is the walk's, which lives for the whole scan: the root only borrows it.
    UniqueFd ownFd;
    int rootFd = -1;
    bool heldFd = false;      // counted against the budget of kept descriptors

    // The open folder, or -1 once it was closed.
    int fd() const { return ownFd ? ownFd.get() : rootFd; }
    // Its own listing plus the sub-folders not yet finished; whoever brings it to 0 finishes the folder.
    std::atomic<int64_t> pending {1};
    // Its own listing plus the sub-folders not yet opened from `fd`; whoever brings it to 0 closes it.
    std::atomic<int64_t> unopened {1};
    std::atomic<int64_t> childUnreadable {0};
    // Listed, but its entries cannot be examined (no search permission): it counts as unreadable.
    std::atomic<bool> unsearchable {false};
    // Its own entries not yet all met: its listing plus the batches of its files still out.
    std::atomic<int32_t> ownLeft {1};
    // Those plus the sub-folders whose whole sub-tree was not met yet; at 0 every entry below it was
    // met, and its parent learns so.
    std::atomic<int64_t> unwalked {1};
    // How many of its first sub-folders in byte order were met in full.
    std::atomic<uint32_t> walkedPrefix {0};
    // Guards the node (batches of its files and files with several links are added from other
    // threads), `leftOut` and `walked`.
    std::mutex lock;
    // Which of its `subfolders` sub-folders, by place in byte order, were met in full; gone once all were.
    std::unique_ptr<bool[]> walked;
    uint32_t subfolders = 0;
    // Sub-folders dropped from its children: one of their own ancestors, or never examinable.
    std::vector<const DiskNode*> leftOut;
};

// Names of non-folder entries of one folder, to be measured together.
struct Batch {
    std::string names;              // each followed by a NUL
    // Offset of each name and its inode as listed: names are examined in inode order, which keeps
    // the file system's inode tables and the kernel's caches of them warm, as with tools that sort a
    // large folder's entries by inode before examining them.
    std::vector<std::pair<uint64_t, uint32_t>> entries;

    void add(const char* name, size_t length, uint64_t inode)
    {
        entries.emplace_back(inode, static_cast<uint32_t>(names.size()));
        names.append(name, length);
        names.push_back('\0');
    }
    size_t size() const { return entries.size(); }
    void clear()
    {
        names.clear();
        entries.clear();
    }
};

// Either a sub-folder to open and list (`node`, the `index`th of its parent's in byte order), or a
// batch of `parent`'s files to measure (`batch`).
struct Task {
    std::shared_ptr<Folder> parent;
    std::shared_ptr<DiskNode> node;
    std::unique_ptr<Batch> batch;
    uint32_t index = 0;
};

// What measuring some of a folder's files found, added to its node in one step.
struct Gathered {
    int64_t size = 0;
    int64_t fileCount = 0;
    int64_t looseBytes = 0;
    int64_t looseCount = 0;
    std::vector<std::shared_ptr<DiskNode>> children;

    void clear()
    {
        size = fileCount = looseBytes = looseCount = 0;
        children.clear();
    }
};

// True when a file lying in `a` comes before one lying in `b` in the one-thread walk's order: folders
// in byte order of their names, depth first, a folder's own files before its sub-folders'. `a` and `b`
// are different folders of one walk; both and their ancestors are alive.
bool walksBefore(const Folder* a, const Folder* b)
{
    while (a->level > b->level) {
        a = a->parent.get();
        if (a == b)
            return false;   // b holds a: b's own files come first
    }
    while (b->level > a->level) {
        b = b->parent.get();
        if (b == a)
            return true;
    }
    while (a->parent != b->parent) {
        a = a->parent.get();
        b = b->parent.get();
    }
    return a->index < b->index;
}

// Where a file with several links counts, agreed between the threads as its links are met. The first
// of its names in the one-thread walk's order wins. Until every link was met, a later-found one may
// still come first, so the folder of the best one so far is held open (it may not finish and be
// pruned before it knows); a link that comes later than the best is dropped at once. Once every link
// was met (or at the end of the walk, for links outside the tree) the file is added to the winner.
// On one thread the first link met is the first in order: it counts at once and nothing waits.
class LinkTable {
public:
    // What a big file (one that gets a node) needs besides.
    struct Big {
        std::string name;                 // several threads: the best name so far
        DiskNode* node = nullptr;         // one thread: its node, renamed while its folder is listed
        uint64_t serial = 0;              // one thread: the listing that made `node`
    };
    // What a file needs beyond its links' count: on several threads its best holder so far; on one
    // thread only a big file needs one.
    struct Detail {
        std::shared_ptr<Folder> holder;   // the best folder so far
        int64_t bytes = 0;
        std::unique_ptr<Big> big;
    };
    // One file, kept small: a tree of a million linked files keeps up to a million of these.
    struct Slot {
        uint64_t device = 0;
        uint64_t inode = 0;
        int32_t unmet = 0;     // links not met yet; 0 marks a free slot (a file met in full is let go)
        uint32_t detail = 0;   // 1 + its place in `details`; 0 for none
    };
    // A file decided: `bytes` count in `holder` under `name`.
    struct Decided {
        std::shared_ptr<Folder> holder;
        std::string name;
        int64_t bytes;
    };

    // An open-addressed table of slots (linear probing, deletion by shifting back) with its details.
    class alignas(64) Shard {
    public:
        std::mutex lock;

        // The slot of the file; `added` when it is new, and then the caller sets `unmet` above 0 before
        // letting go of the lock. Valid until the next find or erase.
        Slot& find(uint64_t device, uint64_t inode, bool& added)
        {
            if ((m_count + 1) * 4 > m_slots.size() * 3)
                grow();
            const size_t mask = m_slots.size() - 1;
            for (size_t i = hash(device, inode) & mask;; i = (i + 1) & mask) {
                Slot& s = m_slots[i];
                if (s.unmet == 0) {
                    s.device = device;
                    s.inode = inode;
                    s.detail = 0;
                    ++m_count;
                    added = true;
                    return s;
                }
                if (s.device == device && s.inode == inode) {
                    added = false;
                    return s;
                }
            }
        }

        // The slot's detail, made empty when it has none yet. Valid until the next call of detail().
        Detail& detail(Slot& slot)
        {
            if (slot.detail == 0) {
                if (m_free.empty()) {
                    m_details.emplace_back();
                    slot.detail = static_cast<uint32_t>(m_details.size());
                } else {
                    slot.detail = m_free.back();
                    m_free.pop_back();
                }
            }
            return m_details[slot.detail - 1];
        }

        // The file is decided while links of it are still to come: the slot only counts them down.
        void dropDetail(Slot& slot)
        {
            m_details[slot.detail - 1] = Detail {};
            m_free.push_back(slot.detail);
            slot.detail = 0;
        }

        void erase(Slot& slot)
        {
            if (slot.detail != 0) {
                m_details[slot.detail - 1] = Detail {};
                m_free.push_back(slot.detail);
            }
            const size_t mask = m_slots.size() - 1;
            auto hole = static_cast<size_t>(&slot - m_slots.data());
            // Later slots of the same run move back into the hole unless they sit at their home already.
            for (size_t j = (hole + 1) & mask; m_slots[j].unmet != 0; j = (j + 1) & mask) {
                const size_t home = hash(m_slots[j].device, m_slots[j].inode) & mask;
                const bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
                if (!between) {
                    m_slots[hole] = m_slots[j];
                    hole = j;
                }
            }
            m_slots[hole] = Slot {};
            --m_count;
        }

        // Takes the files still waiting for a holder's decision and empties the shard.
        void takeUndecided(std::vector<Decided>& out)
        {
            for (Slot& s : m_slots) {
                if (s.unmet != 0 && s.detail != 0) {
                    Detail& d = m_details[s.detail - 1];
                    if (d.holder)
                        out.push_back(Decided {std::move(d.holder), d.big ? std::move(d.big->name) : std::string(),
                                               d.bytes});
                }
            }
            m_slots.assign(kFirstSize, Slot {});
            m_details.clear();
            m_free.clear();
            m_count = 0;
        }

    private:
        static constexpr size_t kFirstSize = 16;

        static size_t hash(uint64_t device, uint64_t inode)
        {
            uint64_t h = (inode ^ (device << 40 | device >> 24)) * 0x9E3779B97F4A7C15ULL;
            return static_cast<size_t>(h ^ (h >> 29));
        }

        void grow()
        {
            std::vector<Slot> old(m_slots.empty() ? kFirstSize : m_slots.size() * 2);
            old.swap(m_slots);
            const size_t mask = m_slots.size() - 1;
            for (const Slot& s : old) {
                if (s.unmet == 0)
                    continue;
                size_t i = hash(s.device, s.inode) & mask;
                while (m_slots[i].unmet != 0)
                    i = (i + 1) & mask;
                m_slots[i] = s;
            }
        }

        std::vector<Slot> m_slots;
        // In blocks rather than one array that doubles: at most a block stands empty, not half of it.
        std::deque<Detail> m_details;
        std::vector<uint32_t> m_free;
        size_t m_count = 0;
    };

    Shard& shard(uint64_t device, uint64_t inode)
    {
        const uint64_t h = (inode * 0xD6E8FEB86659FD93ULL) ^ device;
        return m_shards[(h >> 58) % kShards];
    }

    // Every file still waiting for links that were never met (they lie outside the tree); the table is
    // left empty.
    std::vector<Decided> takeUndecided()
    {
        std::vector<Decided> out;
        for (Shard& sh : m_shards) {
            std::lock_guard<std::mutex> lock(sh.lock);
            sh.takeUndecided(out);
        }
        return out;
    }

    // A count of links as a slot keeps it.
    static int32_t links(uint64_t n) { return static_cast<int32_t>(std::min<uint64_t>(n, INT32_MAX)); }

private:
    static constexpr size_t kShards = 64;
    std::array<Shard, kShards> m_shards;
};

// Per-thread deques of folders to open: the owner takes the newest (depth first, so few folders are
// open at once), idle threads take the oldest of another (the largest pieces of work left).
class Scheduler {
public:
    explicit Scheduler(int workers)
    {
        for (int i = 0; i < workers; ++i)
            m_queues.push_back(std::make_unique<Queue>());
    }

    // `keepOne`: the caller goes on with one of the tasks itself, so only the rest needs other threads
    // (a chain of single sub-folders wakes nobody).
    void push(int worker, std::vector<Task>& tasks, bool keepOne)
    {
        if (tasks.empty())
            return;
        const auto count = static_cast<int64_t>(tasks.size());
        {
            Queue& q = *m_queues[static_cast<size_t>(worker)];
            std::lock_guard<std::mutex> lock(q.lock);
            for (Task& t : tasks)
                q.tasks.push_back(std::move(t));
        }
        tasks.clear();
        m_queued.fetch_add(count);
        const int64_t surplus = keepOne ? count - 1 : count;
        if (surplus > 0 && m_sleepers.load() > 0) {
            { std::lock_guard<std::mutex> lock(m_idleLock); }
            if (surplus > 1)
                m_idle.notify_all();
            else
                m_idle.notify_one();
        }
    }

    bool pop(int worker, Task& out)
    {
        if (m_queued.load(std::memory_order_relaxed) == 0)
            return false;
        const size_t n = m_queues.size();
        const auto own = static_cast<size_t>(worker);
        for (size_t k = 0; k < n; ++k) {
            Queue& q = *m_queues[(own + k) % n];
            std::lock_guard<std::mutex> lock(q.lock);
            if (q.tasks.empty())
                continue;
            if (k == 0) {
                out = std::move(q.tasks.back());
                q.tasks.pop_back();
            } else {
                out = std::move(q.tasks.front());
                q.tasks.pop_front();
            }
            m_queued.fetch_sub(1);
            return true;
        }
        return false;
    }

    // True when fewer pieces of work wait than threads are looking for some.
    bool starving() const
    {
        return m_queued.load(std::memory_order_relaxed) < m_waiting.load(std::memory_order_relaxed);
    }

    // A thread joins (before it starts) or never came to be.
    void joined() { m_live.fetch_add(1); }
    void left() { m_live.fetch_sub(1); }

    // Run by the last thread to fall idle while the walk is not over: only files waiting for links that
    // were never met can still hold folders open.
    // It says whether it let any folder go.
    void onAllIdle(std::function<bool()> f) { m_onAllIdle = std::move(f); }

    // Waits until there may be work; false once the walk is over.
    bool waitForWork()
    {
        struct Waiting {
            std::atomic<int>& count;
            explicit Waiting(std::atomic<int>& c) : count(c) { count.fetch_add(1, std::memory_order_relaxed); }
            ~Waiting() { count.fetch_sub(1, std::memory_order_relaxed); }
        } waiting(m_waiting);
        for (int spin = 0; spin < 64; ++spin) {
            if (m_done.load())
                return false;
            if (m_queued.load() > 0)
                return true;
            std::this_thread::yield();
        }
        std::unique_lock<std::mutex> lock(m_idleLock);
        m_sleepers.fetch_add(1);
        while (!m_done.load() && m_queued.load() == 0) {
            if (m_sleepers.load() == m_live.load() && m_onAllIdle) {
                // Everyone else sleeps and nothing is queued: no work can come but from here.
                m_sleepers.fetch_sub(1);
                lock.unlock();
                const bool released = m_onAllIdle();
                lock.lock();
                m_sleepers.fetch_add(1);
                if (released)
                    continue;
            }
            m_idle.wait(lock);
        }
        m_sleepers.fetch_sub(1);
        return !m_done.load();
    }

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_idleLock);
            m_done.store(true);
        }
        m_idle.notify_all();
    }

private:
    struct alignas(64) Queue {
        std::mutex lock;
        std::deque<Task> tasks;
    };
    std::vector<std::unique_ptr<Queue>> m_queues;
    std::atomic<int64_t> m_queued {0};
    std::atomic<int> m_sleepers {0};
    std::atomic<int> m_waiting {0};   // threads in waitForWork, spinning or asleep
    std::atomic<int> m_live {1};      // the calling thread and the helpers started
    std::function<bool()> m_onAllIdle;
    std::atomic<bool> m_done {false};
    std::mutex m_idleLock;
    std::condition_variable m_idle;
};

// How many folder descriptors may stay open for their sub-folders; past that a sub-folder is opened by
// its path from the root, so a very wide and deep tree cannot run the process out of descriptors.
int64_t descriptorBudget(int threads)
{
    const std::optional<uint64_t> limit = ProcFs::openFilesLimit();
    if (!limit || *limit == std::numeric_limits<uint64_t>::max())
        return 4096;
    const auto soft = static_cast<int64_t>(std::min<uint64_t>(*limit, 1u << 30));
    return std::clamp<int64_t>((soft - 64) / 2 - 4 * threads, 0, 4096);
}

// The folder's own result once everything below it is known: a small folder (not the root) loses its
// children; otherwise they are sorted by size, then name, and those beyond the kept number are summed.
void finishNode(DiskNode& node, bool hasParent)
{
    if (hasParent && node.size < pruneBelow && (!node.children.empty() || node.looseCount > 0)) {
        node.children.clear();
        node.children.shrink_to_fit();
        node.pruned = true;
        return;
    }
    std::sort(node.children.begin(), node.children.end(), [](const auto& a, const auto& b) {
        if (a->size != b->size)
            return a->size > b->size;
        return a->name < b->name;
    });
    if (static_cast<int64_t>(node.children.size()) > maxChildren) {
        for (size_t i = static_cast<size_t>(maxChildren); i < node.children.size(); ++i) {
            node.otherBytes += node.children[i]->size;
            node.otherCount += 1;
        }
        node.children.resize(static_cast<size_t>(maxChildren));
    }
}

class Walk {
public:
    Walk(const std::string& root, int64_t bigFile, const Progress& progress, const Cancelled& cancelled, int threads)
        : m_root(root), m_bigFile(bigFile), m_progress(progress), m_cancelled(cancelled),
          m_skip(skipped(root)), m_threads(threads), m_sequential(threads == 1), m_scheduler(threads),
          m_fdBudget(descriptorBudget(threads))
    {
        m_scheduler.onAllIdle([this] { return decideUnmetLinks(); });
    }

    ~Walk()
    {
        // Whatever way out of run(), no helper outlives the walk it works on.
        m_stop.store(true);
        m_scheduler.finish();
        for (std::thread& t : m_helpers)
            if (t.joinable())
                t.join();
    }

    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    std::shared_ptr<DiskNode> run()
    {
        m_rootFd = FolderReader::openFolder(m_root);
        if (!m_rootFd)
            return nullptr;
        FolderReader::Status st;
        if (!FolderReader::status(m_rootFd.get(), st) || st.kind != Kind::folder) {
            m_rootFd.reset();
            return nullptr;
        }
        auto rootNode = std::make_shared<DiskNode>(m_root == "/" ? std::string("/") : PathText::lastComponent(m_root),
                                                   true, std::weak_ptr<DiskNode>(), m_root);
        auto rootFolder = std::make_shared<Folder>();
        rootFolder->node = rootNode;
        rootFolder->device = st.device;
        rootFolder->inode = st.inode;
        rootFolder->mountId = st.mountId;
        rootFolder->rootFd = m_rootFd.get();
        m_reportTime = Clock::now();
        count(1, rootFolder.get(), nullptr);   // the root's first visit

        work(0, std::move(rootFolder));
        for (std::thread& t : m_helpers)
            t.join();
        m_helpers.clear();
        m_rootFd.reset();
        if (m_stop.load() || m_rootFailed.load())
            return nullptr;
        return rootNode;
    }

    int64_t entries() const { return m_entries.load(); }

private:
    struct Scratch {
        FolderReader::Listing listing;
        std::vector<Task> subfolders;
        Batch batch;
        Gathered gathered;
        Gathered batchGathered;
    };

    void work(int worker, std::shared_ptr<Folder> first)
    {
        Scratch scratch;
        if (first)
            list(std::move(first), worker, scratch);
        Task task;
        while (true) {
            if (m_scheduler.pop(worker, task)) {
                if (task.batch)
                    measureBatch(task, scratch);
                else
                    open(task, worker, scratch);
                task = Task {};
                continue;
            }
            if (!m_scheduler.waitForWork())
                break;
        }
    }

    // True when `name` cannot be examined because its folder may not be searched.
    static bool unsearchableParent(int dirfd, const char* name)
    {
        FolderReader::Status st;
        return !FolderReader::statusAt(dirfd, name, st) && FolderReader::failedForPermission();
    }

    void leaveOut(Folder* parent, const DiskNode* node)
    {
        std::lock_guard<std::mutex> lock(parent->lock);
        parent->leftOut.push_back(node);
    }

    void open(Task& task, int worker, Scratch& scratch)
    {
        Folder* parent = task.parent.get();
        if (m_stop.load(std::memory_order_relaxed)) {
            subfolderSkipped(parent, task.index);
            releaseDescriptor(parent);
            complete(parent);
            return;
        }
        UniqueFd fd;
        bool parentUnsearchable = false;
        if (parent->fd() >= 0) {
            fd = FolderReader::openFolderAt(parent->fd(), task.node->name.c_str());
            if (!fd && FolderReader::failedForPermission())
                parentUnsearchable = unsearchableParent(parent->fd(), task.node->name.c_str());
        } else {
            fd = FolderReader::openFolderBeneath(m_rootFd.get(), relativePath(*task.node));
            if (!fd && FolderReader::failedForPermission()) {
                // Rare (the parent's descriptor went to save descriptors): reopen the parent to tell
                // whose permission is missing.
                const auto up = task.node->parent.lock();
                const UniqueFd parentFd = up && !up->rootPath
                                              ? FolderReader::openFolderBeneath(m_rootFd.get(), relativePath(*up))
                                              : UniqueFd();
                parentUnsearchable = unsearchableParent(parentFd ? parentFd.get() : m_rootFd.get(),
                                                        task.node->name.c_str());
            }
        }
        releaseDescriptor(parent);
        FolderReader::Status st;
        if (fd && !FolderReader::status(fd.get(), st))
            fd.reset();
        if (!fd) {
            if (parentUnsearchable) {
                // Nothing in the parent can be examined: the parent counts as unreadable, not this.
                parent->unsearchable.store(true, std::memory_order_relaxed);
                leaveOut(parent, task.node.get());
            } else {
                // Unreadable: the folder keeps its empty node and its parent counts it.
                parent->childUnreadable.fetch_add(1, std::memory_order_relaxed);
            }
            count(1, parent, task.node->name.c_str());
            subfolderSkipped(parent, task.index);
            complete(parent);
            return;
        }
        // A folder that is one of its own ancestors (a bind mount of a folder inside itself) is left out,
        // or the walk would never end. Looked for among the ancestors only where the walk enters another
        // mount (or everywhere when the mounts are not known).
        const CycleGuard* guard = parent->guard;
        std::unique_ptr<CycleGuard> ownGuard;
        if (st.mountId == 0 || st.mountId != parent->mountId) {
            ownGuard = std::make_unique<CycleGuard>();
            for (const Folder* a = parent; a; a = a->parent.get())
                ownGuard->insert(FolderKey {a->device, a->inode});
            guard = ownGuard.get();
        }
        if (guard && guard->count(FolderKey {st.device, st.inode}) != 0) {
            fd.reset();
            leaveOut(parent, task.node.get());
            subfolderSkipped(parent, task.index);
            complete(parent);
            return;
        }
        auto folder = std::make_shared<Folder>();
        folder->node = std::move(task.node);
        folder->parent = std::move(task.parent);
        folder->level = parent->level + 1;
        folder->index = task.index;
        folder->device = st.device;
        folder->inode = st.inode;
        folder->mountId = st.mountId;
        folder->ownGuard = std::move(ownGuard);
        folder->guard = guard;
        folder->ownFd = std::move(fd);
        list(std::move(folder), worker, scratch);
    }

    void list(std::shared_ptr<Folder> held, int worker, Scratch& scratch)
    {
        Folder* folder = held.get();
        DiskNode& node = *folder->node;
        FolderReader::Listing& listing = scratch.listing;
        std::vector<Task>& subfolders = scratch.subfolders;
        Gathered& gathered = scratch.gathered;
        Batch& batch = scratch.batch;
        subfolders.clear();
        gathered.clear();
        batch.clear();
        bool shared = false;   // batches of this folder's files went to other threads
        // One thread alone measures a folder's files together, in one inode order.
        const size_t batchSize = m_threads > 1 ? kBatchSize : kSoloBatchSize;
        const uint64_t serial = ++m_listings;
        int64_t counted = 0;
        listing.start(folder->fd());
        FolderReader::Entry entry;
        FolderReader::Status st;
        while (listing.next(entry)) {
            if (m_stop.load(std::memory_order_relaxed))
                break;
            Kind kind = entry.kind;
            if (kind == Kind::file || kind == Kind::symlink || kind == Kind::other) {
                batch.add(entry.name, entry.length, entry.inode);
                if (batch.size() >= batchSize) {
                    if (m_threads > 1 && (!m_helpersStarted || m_scheduler.starving())) {
                        shareBatch(held, worker, batch);
                        shared = true;
                    } else {
                        measure(*folder, folder->fd(), batch, gathered, serial);
                    }
                    batch.clear();
                }
                continue;
            }
            ++counted;
            if (kind != Kind::folder) {
                if (!FolderReader::statusAt(folder->fd(), entry.name, st)) {
                    if (FolderReader::failedForPermission())
                        folder->unsearchable.store(true, std::memory_order_relaxed);
                    continue;   // no status: neither counted nor unreadable
                }
                kind = st.kind;
            }
            if (kind == Kind::folder) {
                if (!m_skip.empty() && folder->level < 3
                    && m_skip.count(PathText::appending(node.path(), entry.name))) {
                    ++counted;   // its closing visit
                    continue;
                }
                auto child = std::make_shared<DiskNode>(std::string(entry.name, entry.length), true,
                                                        folder->node, std::nullopt);
                subfolders.push_back(Task {held, std::move(child), nullptr});
            } else {
                gatherFile(*folder, entry.name, entry.length, st, gathered, serial);
            }
            if (counted >= kCountBatch) {
                count(counted, folder, entry.name);
                counted = 0;
            }
        }
        if (listing.failed()) {
            if (folder->parent)
                folder->parent->childUnreadable.fetch_add(1, std::memory_order_relaxed);
            else
                m_rootFailed.store(true);
        }
        if (batch.size() > 0)
            measure(*folder, folder->fd(), batch, gathered, serial);
        if (counted > 0)
            count(counted, folder, nullptr);
        if (m_stop.load(std::memory_order_relaxed))
            subfolders.clear();
        for (const Task& t : subfolders)
            gathered.children.push_back(t.node);
        settle(*folder, gathered);

        if (!subfolders.empty()) {
            const auto n = static_cast<int64_t>(subfolders.size());
            folder->pending.fetch_add(n);
            folder->unopened.fetch_add(n);
            if (folder->ownFd) {
                // Batches still being measured need the descriptor whatever the budget says.
                if (m_heldFds.fetch_add(1) < m_fdBudget || shared) {
                    folder->heldFd = true;
                } else {
                    m_heldFds.fetch_sub(1);
                    folder->ownFd.reset();
                }
            }
            // Each sub-folder's place in byte order decides where files with several links count. They
            // are taken from the back: reversed byte order visits them in byte order, so the walk
            // follows the one-thread walk's order as far as the threads let it.
            std::sort(subfolders.begin(), subfolders.end(),
                      [](const Task& a, const Task& b) { return a.node->name < b.node->name; });
            for (size_t i = 0; i < subfolders.size(); ++i)
                subfolders[i].index = static_cast<uint32_t>(i);
            if (!m_sequential) {
                folder->unwalked.fetch_add(n);
                std::lock_guard<std::mutex> lock(folder->lock);
                folder->subfolders = static_cast<uint32_t>(subfolders.size());
                folder->walked = std::make_unique<bool[]>(subfolders.size());
            }
            std::reverse(subfolders.begin(), subfolders.end());
            m_scheduler.push(worker, subfolders, true);
            if (n > 1)
                startHelpers();
        }
        ownPartMet(folder);
        releaseDescriptor(folder);
        complete(folder);
    }

    // Hands a batch of the folder's files to whichever thread is free; the folder waits for it.
    void shareBatch(const std::shared_ptr<Folder>& folder, int worker, Batch& batch)
    {
        folder->pending.fetch_add(1);
        folder->unopened.fetch_add(1);
        folder->ownLeft.fetch_add(1);
        folder->unwalked.fetch_add(1);
        std::vector<Task> one;
        one.push_back(Task {folder, nullptr, std::make_unique<Batch>(std::move(batch))});
        m_scheduler.push(worker, one, false);
        startHelpers();
    }

    // The other threads start with the first work there is to share: a walk that never has any (a
    // chain of single folders) costs what the walk on one thread costs. Until then the calling thread
    // walks alone, so only it gets here before the helpers exist.
    void startHelpers()
    {
        if (m_helpersStarted)
            return;
        m_helpersStarted = true;
        for (int i = 1; i < m_threads; ++i) {
            m_scheduler.joined();
            try {
                m_helpers.emplace_back([this, i] { work(i, nullptr); });
            } catch (const std::system_error&) {
                m_scheduler.left();
                break;   // fewer threads: the deques of the missing ones stay empty
            }
        }
    }

    void measureBatch(Task& task, Scratch& scratch)
    {
        Folder* folder = task.parent.get();
        if (!m_stop.load(std::memory_order_relaxed)) {
            Gathered& gathered = scratch.batchGathered;
            gathered.clear();
            // A descriptor of its own: threads that share one open folder for every look-up contend for
            // its reference count in the kernel.
            UniqueFd own = FolderReader::openFolderAt(folder->fd(), ".");
            measure(*folder, own ? own.get() : folder->fd(), *task.batch, gathered, 0);
            own.reset();
            settle(*folder, gathered);
        }
        ownPartMet(folder);
        releaseDescriptor(folder);
        complete(folder);
    }

    // Measures a batch of the folder's files (their status is asked now, not when listed).
    void measure(Folder& folder, int dirfd, Batch& batch, Gathered& gathered, uint64_t serial)
    {
        int64_t counted = 0;
        FolderReader::Status st;
        std::sort(batch.entries.begin(), batch.entries.end());
        for (const auto& [inode, offset] : batch.entries) {
            const char* name = batch.names.data() + offset;
            const size_t length = std::strlen(name);
            if (m_stop.load(std::memory_order_relaxed))
                break;
            ++counted;
            // No status, or a folder now where a file was listed: leave it out.
            if (FolderReader::statusAt(dirfd, name, st)) {
                if (st.kind != Kind::folder)
                    gatherFile(folder, name, length, st, gathered, serial);
            } else if (FolderReader::failedForPermission()) {
                folder.unsearchable.store(true, std::memory_order_relaxed);
            }
            if (counted >= kCountBatch) {
                count(counted, &folder, name);
                counted = 0;
            }
        }
        if (counted > 0)
            count(counted, &folder, nullptr);
    }

    void gatherFile(Folder& folder, const char* name, size_t length, const FolderReader::Status& st, Gathered& gathered,
                    uint64_t serial)
    {
        if (st.kind == Kind::file && st.links >= 2) {
            if (m_sequential)
                meetLinkInOrder(folder, name, length, st, gathered, serial);
            else
                meetLink(folder, name, length, st);
            return;
        }
        addFile(folder.node, name, length, st.blocks * 512, gathered);
    }

    void addFile(const std::shared_ptr<DiskNode>& folder, const char* name, size_t length, int64_t bytes,
                 Gathered& gathered) const
    {
        gathered.size += bytes;
        gathered.fileCount += 1;
        if (bytes < m_bigFile) {
            gathered.looseBytes += bytes;
            gathered.looseCount += 1;
            return;
        }
        auto file = std::make_shared<DiskNode>(std::string(name, length), false, folder, std::nullopt);
        file->size = bytes;
        file->fileCount = 1;
        gathered.children.push_back(std::move(file));
    }

    // One thread: the walk meets the links in the order that decides, so the first one counts at once.
    // Only a second name of a big file in the same folder may still come first, by name.
    void meetLinkInOrder(Folder& folder, const char* name, size_t length, const FolderReader::Status& st,
                         Gathered& gathered, uint64_t serial)
    {
        LinkTable::Shard& shard = m_links.shard(st.device, st.inode);
        std::lock_guard<std::mutex> lock(shard.lock);
        bool added = false;
        LinkTable::Slot& slot = shard.find(st.device, st.inode, added);
        if (added) {
            slot.unmet = LinkTable::links(st.links) - 1;
            addFile(folder.node, name, length, st.blocks * 512, gathered);
            if (st.blocks * 512 >= m_bigFile) {
                LinkTable::Detail& d = shard.detail(slot);
                d.big = std::make_unique<LinkTable::Big>();
                d.big->node = gathered.children.back().get();
                d.big->serial = serial;
            }
            if (slot.unmet <= 0)
                shard.erase(slot);
            return;
        }
        if (slot.detail != 0) {
            LinkTable::Big& big = *shard.detail(slot).big;
            if (big.serial == serial && std::string_view(name, length) < big.node->name)
                big.node->name.assign(name, length);
        }
        if (--slot.unmet <= 0)
            shard.erase(slot);
    }

    // Several threads: the link holds its folder open while it is the best met so far.
    void meetLink(Folder& folder, const char* name, size_t length, const FolderReader::Status& st)
    {
        const int64_t bytes = st.blocks * 512;
        const bool big = bytes >= m_bigFile;
        std::shared_ptr<Folder> released;   // a folder this link came before: it no longer counts the file
        std::optional<LinkTable::Decided> decided;
        {
            LinkTable::Shard& shard = m_links.shard(st.device, st.inode);
            std::lock_guard<std::mutex> lock(shard.lock);
            bool added = false;
            LinkTable::Slot& slot = shard.find(st.device, st.inode, added);
            if (added)
                slot.unmet = LinkTable::links(st.links);
            --slot.unmet;
            if (!added && slot.detail == 0) {
                // Decided already: only the rest of its links are counted down.
                if (slot.unmet <= 0)
                    shard.erase(slot);
                return;
            }
            LinkTable::Detail& d = shard.detail(slot);
            if (added) {
                d.bytes = bytes;
                hold(folder, d, name, length, big);
            } else if (d.holder.get() == &folder) {
                if (big && std::string_view(name, length) < d.big->name)
                    d.big->name.assign(name, length);
            } else if (walksBefore(&folder, d.holder.get())) {
                released = std::move(d.holder);
                hold(folder, d, name, length, big);
            }
            if (slot.unmet <= 0) {
                decided = LinkTable::Decided {std::move(d.holder), d.big ? std::move(d.big->name) : std::string(),
                                              d.bytes};
                shard.erase(slot);
            } else if (!d.big && nothingBefore(*d.holder)) {
                // No link still to come can come before the holder, so it need not wait for them. (A big
                // file waits: another name of it in the same folder may still come first by name.)
                decided = LinkTable::Decided {std::move(d.holder), std::string(), d.bytes};
                shard.dropDetail(slot);
            }
        }
        if (released)
            complete(released.get());
        if (decided)
            countDecided(*decided);
    }

    // `folder` becomes the best holder of the file: it may not finish before the file is decided.
    void hold(Folder& folder, LinkTable::Detail& d, const char* name, size_t length, bool big)
    {
        folder.pending.fetch_add(1);   // it is being worked on, so its count is above 0 already
        d.holder = sharedFolder(folder);
        if (big) {
            if (!d.big)
                d.big = std::make_unique<LinkTable::Big>();
            d.big->name.assign(name, length);
        }
    }

    // True when every entry that comes before the folder's own files in the one-thread walk's order was
    // met: the files of each folder above it and the whole sub-trees of the sub-folders before each
    // step down. The folder and those above it are not finished, so the chain up is whole.
    static bool nothingBefore(const Folder& folder)
    {
        constexpr int kDeepest = 256;   // deeper, the file waits for its links as before
        const Folder* a = &folder;
        for (int depth = 0; a->parent; ++depth) {
            const Folder* up = a->parent.get();
            if (depth >= kDeepest || up->ownLeft.load(std::memory_order_acquire) != 0
                || up->walkedPrefix.load(std::memory_order_acquire) < a->index)
                return false;
            a = up;
        }
        return true;
    }

    // A part of the folder's own entries was met in full: its listing or a batch of its files. On one
    // thread nothing is asked of this: links are met in order there.
    void ownPartMet(Folder* folder) const
    {
        if (m_sequential)
            return;
        folder->ownLeft.fetch_sub(1, std::memory_order_acq_rel);
        partMet(folder);
    }

    // A part of what lies below the folder was met in full; the last part tells its parent, and so on up.
    // Called before the part's complete(), so none of these folders is finished meanwhile.
    static void partMet(Folder* folder)
    {
        while (folder->unwalked.fetch_sub(1, std::memory_order_acq_rel) == 1 && folder->parent) {
            Folder* up = folder->parent.get();
            subfolderMet(up, folder->index);
            folder = up;
        }
    }

    // The `index`th sub-folder of `folder` was met in full (or will not be walked at all).
    static void subfolderMet(Folder* folder, uint32_t index)
    {
        std::lock_guard<std::mutex> lock(folder->lock);
        if (!folder->walked)
            return;
        folder->walked[index] = true;
        uint32_t prefix = folder->walkedPrefix.load(std::memory_order_relaxed);
        while (prefix < folder->subfolders && folder->walked[prefix])
            ++prefix;
        folder->walkedPrefix.store(prefix, std::memory_order_release);
        if (prefix == folder->subfolders)
            folder->walked.reset();
    }

    // A sub-folder task that ends without a walk of its own.
    void subfolderSkipped(Folder* folder, uint32_t index) const
    {
        if (m_sequential)
            return;
        subfolderMet(folder, index);
        partMet(folder);
    }

    // The owning pointer of a folder being worked on: its listing or batch holds one, and so do its
    // sub-folders' tasks, but the raw pointer is what the helpers pass around.
    static std::shared_ptr<Folder> sharedFolder(Folder& folder) { return folder.shared_from_this(); }

    // The file counts in its holder, which then lets go of it.
    void countDecided(LinkTable::Decided& d)
    {
        if (!m_stop.load(std::memory_order_relaxed)) {
            Gathered gathered;
            addFile(d.holder->node, d.name.data(), d.name.size(), d.bytes, gathered);
            settle(*d.holder, gathered);
        }
        complete(d.holder.get());
    }

    // Run when every thread is idle: the files still waiting have links outside the tree, so the best
    // of those met counts.
    bool decideUnmetLinks()
    {
        std::vector<LinkTable::Decided> undecided = m_links.takeUndecided();
        for (LinkTable::Decided& d : undecided)
            countDecided(d);
        return !undecided.empty();
    }

    // Adds what was gathered to the folder's node, under its lock: batches and decided links may be
    // doing the same from other threads.
    void settle(Folder& folder, Gathered& gathered)
    {
        std::lock_guard<std::mutex> lock(folder.lock);
        DiskNode& node = *folder.node;
        node.size += gathered.size;
        node.fileCount += gathered.fileCount;
        node.looseBytes += gathered.looseBytes;
        node.looseCount += gathered.looseCount;
        for (auto& child : gathered.children)
            node.children.push_back(std::move(child));
    }

    void releaseDescriptor(Folder* folder)
    {
        if (folder->unopened.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        if (folder->ownFd) {
            folder->ownFd.reset();
            if (folder->heldFd)
                m_heldFds.fetch_sub(1);
        }
    }

    // One piece of the folder's work is done; the last one finishes it and, in turn, its parent. The
    // records themselves go with the last reference to them. A finished folder lets go of its parent
    // here, so the records of a chain thousands deep are not freed by recursion, one inside the other.
    void complete(Folder* folder)
    {
        std::shared_ptr<Folder> up;
        while (folder && folder->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            finish(*folder);
            up = std::move(folder->parent);   // nothing reads a finished folder's parent
            if (!up)
                m_scheduler.finish();
            folder = up.get();
        }
    }

    void finish(Folder& folder)
    {
        DiskNode& node = *folder.node;
        if (!folder.leftOut.empty()) {
            std::sort(folder.leftOut.begin(), folder.leftOut.end());
            std::erase_if(node.children, [&](const auto& child) {
                return std::binary_search(folder.leftOut.begin(), folder.leftOut.end(), child.get());
            });
        }
        for (const auto& child : node.children) {
            if (child->isDirectory) {
                node.size += child->size;
                node.fileCount += child->fileCount;
            }
        }
        node.unreadable += folder.childUnreadable.load(std::memory_order_relaxed);
        if (folder.unsearchable.load(std::memory_order_relaxed)) {
            if (folder.parent)
                folder.parent->childUnreadable.fetch_add(1, std::memory_order_relaxed);
            else
                m_rootFailed.store(true);
        }
        if (!m_stop.load(std::memory_order_relaxed))
            finishNode(node, folder.parent != nullptr);
        count(1, &folder, nullptr);   // the folder's closing visit
    }

    // Adds walked entries; the thread that passes a multiple of 2000 asks the callbacks, under one lock.
    void count(int64_t n, const Folder* folder, const char* name)
    {
        const int64_t before = m_entries.fetch_add(n, std::memory_order_relaxed);
        const int64_t after = before + n;
        if ((!m_progress && !m_cancelled) || before / kCheckEvery == after / kCheckEvery)
            return;
        std::lock_guard<std::mutex> lock(m_callbackLock);
        while (m_asked + kCheckEvery <= after && !m_stop.load()) {
            m_asked += kCheckEvery;
            if (m_cancelled && m_cancelled()) {
                m_stop.store(true);
                return;
            }
            if (m_progress) {
                const auto now = Clock::now();
                if (now - m_reportTime > kReportInterval) {
                    m_reportTime = now;
                    const std::string folderPath = folder->node->path();
                    m_progress(m_asked, name ? PathText::appending(folderPath, name) : folderPath);
                }
            }
        }
    }

    static std::string relativePath(const DiskNode& node)
    {
        std::vector<const DiskNode*> chain;
        std::vector<std::shared_ptr<const DiskNode>> keep;
        const DiskNode* n = &node;
        while (!n->rootPath) {
            chain.push_back(n);
            auto up = n->parent.lock();
            if (!up)
                break;
            keep.push_back(up);
            n = up.get();
        }
        std::string out;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (!out.empty())
                out += '/';
            out += (*it)->name;
        }
        return out;
    }

    const std::string m_root;
    const int64_t m_bigFile;
    const Progress& m_progress;
    const Cancelled& m_cancelled;
    const std::set<std::string> m_skip;
    const int m_threads;
    const bool m_sequential;
    Scheduler m_scheduler;
    bool m_helpersStarted = false;        // set by the calling thread before any helper exists
    std::vector<std::thread> m_helpers;
    LinkTable m_links;
    std::atomic<uint64_t> m_listings {0};
    const int64_t m_fdBudget;
    std::atomic<int64_t> m_heldFds {0};
    UniqueFd m_rootFd;
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_rootFailed {false};
    std::atomic<int64_t> m_entries {0};
    std::mutex m_callbackLock;
    int64_t m_asked = 0;                 // under m_callbackLock
    Clock::time_point m_reportTime;      // under m_callbackLock
};

}  // namespace

std::shared_ptr<DiskNode> scan(const std::string& root, int64_t bigFile, const Progress& progress,
                               const Cancelled& cancelled, int threads)
{
    if (threads <= 0)
        threads = ProcFs::allowedProcessors();
    std::shared_ptr<DiskNode> result;
    int64_t entries = 0;
    {
        Walk walk(root, bigFile, progress, cancelled, threads);
        result = walk.run();
        entries = walk.entries();
    }
    // Each thread allocated from a pool of its own, and the pools keep what the walk freed (and what the
    // caller freed of an earlier tree meanwhile): without this, every analysis of a big tree would leave
    // the program tens of megabytes larger.
    if (entries >= kReleaseAfter)
        Heap::releaseFreeMemory();
    return result;
}

std::set<std::string> skipped(const std::string& root)
{
    if (root != "/")
        return {};
    // /home holds the users' own data here, so it is walked; the kernel's and the runtime's virtual
    // folders and the mount folders for other volumes are not.
    return {"/System/Volumes", "/Volumes", "/dev", "/net", "/cores", "/.nofollow", "/.resolve", "/.vol",
            "/proc", "/sys", "/run", "/mnt", "/media"};
}

std::vector<Volume> volumes()
{
    std::vector<Volume> out;
    for (const Mounts::Mount& m : Mounts::browsable(Mounts::current())) {
        const auto capacity = Mounts::capacity(m.mountPoint);
        if (!capacity || capacity->total <= 0)
            continue;
        out.push_back(Volume {m.mountPoint, Mounts::volumeName(m), capacity->total, capacity->available});
    }
    return out;
}

}  // namespace DiskScanner
