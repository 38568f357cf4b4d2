#pragma once

#include "platform/RepeatingTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A named serial queue: one thread that runs the submitted blocks in FIFO order. Destroying the queue
// waits for the blocks already submitted.
class SerialQueue {
public:
    enum class Priority { UserInitiated, Utility, Background };

    explicit SerialQueue(std::string name, Priority priority = Priority::UserInitiated);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& name() const { return m_name; }

    void async(std::function<void()> block);

    // Runs the block on the queue and waits for it. Never call it from the queue itself.
    void sync(const std::function<void()>& block);

    // True on the queue's own thread.
    bool isCurrent() const;

    // Runs `block` on the queue every `interval` seconds, first `interval` seconds from now, until the
    // returned timer is destroyed (from any thread, also after the queue; a tick already running
    // finishes).
    // A tick may come up to `tolerance` seconds early, so timers that are nearly due together wake the
    // queue once; the tick after it is still due `interval` after the last due time, so a timer keeps its
    // rate however early its ticks come. Between ticks the thread sleeps: a sampler on it wakes no other
    // thread, and what the ticks of one wake-up hand to the main thread reaches it together.
    std::unique_ptr<RepeatingTimer> repeat(double interval, double tolerance, std::function<void()> block);

    using Clock = std::chrono::steady_clock;
    // When one repeating timer fires, apart from the thread that keeps it.
    struct Timing {
        Clock::duration interval {};
        Clock::duration tolerance {};
        Clock::time_point due {};

        // Whether a wake-up at `now` takes the tick with it.
        bool firesAt(Clock::time_point now) const { return due - tolerance <= now; }
        // After a tick at `now`: due an interval after the last due time, or, after a wait longer than
        // an interval (a long block held the queue), an interval from now.
        void fired(Clock::time_point now)
        {
            due += interval;
            if (due <= now)
                due = now + interval;
        }
    };

    // The queue the program's samplers (memory, temperatures) read on, each on a timer of the queue, so
    // that one wake-up every few seconds serves them all. Made on first use and never destroyed.
    static SerialQueue& sampling();

    // Gives the queue up without waiting for it: the blocks already submitted still run, and the queue
    // ends by itself after the last of them. For owners that go away while a long job may be running
    // (a window's screens), which must not hold up the main thread.
    static void release(std::unique_ptr<SerialQueue> queue);

private:
    struct Repeat {
        Timing timing;
        std::shared_ptr<std::function<void()>> block;
        std::shared_ptr<std::atomic<bool>> stopped;  // set by the timer's owner; the queue drops it then
    };
    class RepeatHandle;

    void run();
    // Under the mutex: drops the stopped timers, and answers the ones due now (rescheduled).
    std::vector<Repeat> dueRepeats(Clock::time_point now);

    std::string m_name;
    Priority m_priority;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_blocks;
    std::vector<Repeat> m_repeats;
    bool m_stopping = false;
    std::thread m_thread;
};

// The hand-off to the main thread. The application installs a poster (a queued call into its event
// loop); without one, blocks wait in a list until `drain` runs them (tests pump it).
namespace MainQueue {

using Poster = std::function<void(std::function<void()>)>;

void install(Poster poster);
void async(std::function<void()> block);

// Runs the waiting blocks on the calling thread (only when no poster is installed). Returns how many ran.
int drain();

// While one is alive on a thread, the blocks that thread hands to the main thread are held, and reach it
// as one block, in their order, when the batch ends: what one wake-up of a queue found is then handled,
// and drawn, in one pass of the main thread.
class Batch {
public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

private:
    friend void async(std::function<void()> block);
    std::vector<std::function<void()>> m_blocks;
    Batch* m_outer;
};

// Marks the calling thread as the main thread, and asks whether the caller is on it.
void markMainThread();
bool isMainThread();

}  // namespace MainQueue
