/*
 * Runs blocks and repeating timers on one thread per queue, and hands results over to the main
 * thread. Callers add work under the queue's mutex and wake the thread, which takes either one
 * block or the round of due timers and runs it with the mutex released. Timers are looked at only
 * while no block waits. What a round of ticks posts through MainQueue::async is gathered in a
 * Batch and goes on to the installed poster, or to the waiting list, when the round ends.
 */
#include "platform/SerialQueue.h"

#include <algorithm>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

SerialQueue::SerialQueue(std::string name, Priority priority)
    : m_name(std::move(name))
    , m_priority(priority)
{
    // Started in the body, when the other members exist: run() uses the mutex and the lists at
    // once.
    m_thread = std::thread([this] { run(); });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the thread cannot miss it between its test of m_stopping and its
        // sleep.
        m_stopping = true;
    }
    m_cv.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void SerialQueue::async(std::function<void()> block)
{
    {
        std::lock_guard lock(m_mutex);
        m_blocks.push_back(std::move(block));
    }
    m_cv.notify_one();
}

void SerialQueue::sync(const std::function<void()>& block)
{
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    async([&] {
        block();
        // Held through the notification: the waiting caller cannot return, and destroy doneCv with
        // its frame, before notify_one is done.
        std::lock_guard lock(doneMutex);
        done = true;
        doneCv.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneCv.wait(lock, [&] { return done; });
}

void SerialQueue::release(std::unique_ptr<SerialQueue> queue)
{
    if (!queue)
        return;
    // The destructor waits for the queue's thread; a thread of its own does that waiting.
    std::thread([q = std::move(queue)]() mutable { q.reset(); }).detach();
}

// Stopping only marks the timer: the queue drops it at its next look, so the handle never needs the
// queue, which may be gone by then.
class SerialQueue::RepeatHandle : public RepeatingTimer {
public:
    explicit RepeatHandle(std::shared_ptr<std::atomic<bool>> stopped) : m_stopped(std::move(stopped)) {}
    ~RepeatHandle() override { m_stopped->store(true); }

private:
    std::shared_ptr<std::atomic<bool>> m_stopped;
};

std::unique_ptr<RepeatingTimer> SerialQueue::repeat(double interval, double tolerance, std::function<void()> block)
{
    const auto seconds = [](double s) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(s, 0.0)));
    };
    Repeat r;
    r.timing.interval = std::max(seconds(interval), Clock::duration(std::chrono::milliseconds(1)));
    // A tolerance of 2 s on an interval of 0.5 s is cut to 0.5 s, so no tick is taken more than
    // one interval early.
    r.timing.tolerance = std::min(seconds(tolerance), r.timing.interval);
    r.timing.due = Clock::now() + r.timing.interval;
    // Shared because dueRepeats copies the Repeat: each tick then runs the same function object,
    // with whatever state it keeps.
    r.block = std::make_shared<std::function<void()>>(std::move(block));
    r.stopped = std::make_shared<std::atomic<bool>>(false);
    auto handle = std::make_unique<RepeatHandle>(r.stopped);
    {
        std::lock_guard lock(m_mutex);
        m_repeats.push_back(std::move(r));
    }
    // The thread may be asleep until a later timer, or without a time limit; it has to work out
    // its next wake-up again.
    m_cv.notify_one();
    return handle;
}

std::vector<SerialQueue::Repeat> SerialQueue::dueRepeats(Clock::time_point now)
{
    std::erase_if(m_repeats, [](const Repeat& r) { return r.stopped->load(); });
    std::vector<Repeat> due;
    for (Repeat& r : m_repeats) {
        if (!r.timing.firesAt(now))
            continue;
        // Copied, because the tick runs after the mutex is released, when another thread may be
        // adding to m_repeats.
        due.push_back(r);
        // With an interval of 5 s and due at 100, a tick at 99 makes the next one due at 105. A
        // tick at 107 would also give 105, which is past, so it becomes 112.
        r.timing.fired(now);
    }
    return due;
}

SerialQueue& SerialQueue::sampling()
{
    static SerialQueue* const queue = new SerialQueue("tidelark.sample", Priority::Utility);
    return *queue;
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

void SerialQueue::run()
{
    // Thread names are limited to 15 bytes.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    if (m_priority != Priority::UserInitiated) {
        const int nice = m_priority == Priority::Utility ? 5 : 10;
        // On Linux a thread id here changes that thread alone; the rest of the process keeps its
        // nice value.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
    }
    while (true) {
        std::function<void()> block;
        std::vector<Repeat> ticks;
        {
            std::unique_lock lock(m_mutex);
            while (m_blocks.empty() && !m_stopping) {
                ticks = dueRepeats(Clock::now());
                if (!ticks.empty())
                    break;
                if (m_repeats.empty()) {
                    m_cv.wait(lock);
                } else {
                    Clock::time_point next = Clock::time_point::max();
                    for (const Repeat& r : m_repeats)
                        next = std::min(next, r.timing.due);
                    // Sleeps until the earliest due time itself, not until its tolerance opens, so
                    // that others can join: with due times 100 and 101 and a tolerance of 1 s
                    // each, both fire at 100.
                    m_cv.wait_until(lock, next);
                }
            }
            if (ticks.empty()) {
                // Reached without a block only when stopping, so the blocks submitted earlier have
                // all been taken by then. Timers no longer fire once stopping is set.
                if (m_blocks.empty())
                    return;
                block = std::move(m_blocks.front());
                m_blocks.pop_front();
            }
        }
        if (block)
            block();
        if (ticks.empty())
            continue;
        // A timer stopped by an earlier tick of this round does not fire.
        MainQueue::Batch together;
        for (const Repeat& tick : ticks)
            if (!tick.stopped->load())
                (*tick.block)();
    }
}

namespace MainQueue {

namespace {

struct State {
    std::mutex mutex;
    Poster poster;
    std::deque<std::function<void()>> waiting;
    // The thread that initialises this file's globals, until markMainThread names another.
    std::thread::id mainThread = std::this_thread::get_id();
};

// Made while the program starts (on the main thread) and never destroyed: a job on a queue its owner let
// go of may still hand its result over while the process exits.
State& g_state = *new State;
std::mutex& g_mutex = g_state.mutex;
Poster& g_poster = g_state.poster;
std::deque<std::function<void()>>& g_waiting = g_state.waiting;
std::thread::id& g_mainThread = g_state.mainThread;

}  // namespace

void install(Poster poster)
{
    std::deque<std::function<void()>> pending;
    {
        std::lock_guard lock(g_mutex);
        g_poster = std::move(poster);
        // Taken under the same lock that sets the poster, so a block is either in this list or
        // goes to the new poster. The lock is released before async, which takes it again.
        pending.swap(g_waiting);
    }
    for (auto& block : pending)
        async(std::move(block));
}

namespace {
thread_local Batch* t_batch = nullptr;
}

Batch::Batch() : m_outer(t_batch) { t_batch = this; }

Batch::~Batch()
{
    // Restored first, so the async calls below reach the outer batch, or the main thread when
    // there is none, instead of adding to this dying one.
    t_batch = m_outer;
    if (m_blocks.empty())
        return;
    if (m_blocks.size() == 1) {
        async(std::move(m_blocks.front()));
        return;
    }
    async([blocks = std::move(m_blocks)] {
        for (const std::function<void()>& block : blocks)
            block();
    });
}

void async(std::function<void()> block)
{
    if (t_batch) {
        t_batch->m_blocks.push_back(std::move(block));
        return;
    }
    Poster poster;
    {
        std::lock_guard lock(g_mutex);
        if (!g_poster) {
            g_waiting.push_back(std::move(block));
            return;
        }
        // Copied so that it is called without the mutex: a poster may run the block at once, and
        // the block may call async.
        poster = g_poster;
    }
    poster(std::move(block));
}

int drain()
{
    int ran = 0;
    while (true) {
        std::function<void()> block;
        {
            std::lock_guard lock(g_mutex);
            if (g_waiting.empty())
                return ran;
            block = std::move(g_waiting.front());
            g_waiting.pop_front();
        }
        // Run without the mutex, so a block may call async; what that adds to the list is run and
        // counted here too.
        block();
        ++ran;
    }
}

void markMainThread()
{
    std::lock_guard lock(g_mutex);
    g_mainThread = std::this_thread::get_id();
}

bool isMainThread()
{
    std::lock_guard lock(g_mutex);
    return std::this_thread::get_id() == g_mainThread;
}

}  // namespace MainQueue
