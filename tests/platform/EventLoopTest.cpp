#include "platform/EventLoop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Pipe {
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            read.reset(fds[0]);
            write.reset(fds[1]);
        }
    }
    UniqueFd read;
    UniqueFd write;
};

// Each case watches one end of a pipe; a second pipe, always readable, ends the loop on its second
// round, so whatever was ready had its turn in the first.
TEST(EventLoop, AWatchedDescriptorWakesItOnlyForWhatItWasWatchedFor)
{
    struct Case {
        const char* what;
        bool writeEnd;        // watch the pipe's write end, else its read end
        bool filled;          // something waits in the pipe
        uint32_t watched;     // the bits given to watch
        uint32_t modified;    // then given to modify (same as watched: left as it was)
        bool expectCalled;
    };
    const uint32_t r = EventLoop::readable, w = EventLoop::writable;
    const std::vector<Case> cases = {
        {"readable with something to read", false, true, r, r, true},
        {"readable with nothing to read", false, false, r, r, false},
        {"writable with room", true, false, w, w, true},
        {"readable on the write end", true, false, r, r, false},
        {"quietened while something waits", false, true, r, 0, false},
        {"woken again for reading", false, true, 0, r, true},
        {"changed from reading to writing", true, false, r, w, true},
    };
    for (const Case& c : cases) {
        EventLoop loop;
        ASSERT_TRUE(loop.valid());
        Pipe watched, ender;
        ASSERT_EQ(::write(ender.write.get(), "x", 1), 1);
        if (c.filled) {
            ASSERT_EQ(::write(watched.write.get(), "x", 1), 1);
        }
        int called = 0;
        const int fd = c.writeEnd ? watched.write.get() : watched.read.get();
        ASSERT_TRUE(loop.watch(fd, c.watched, [&] { ++called; })) << c.what;
        if (c.modified != c.watched) {
            ASSERT_TRUE(loop.modify(fd, c.modified)) << c.what;
        }
        int rounds = 0;
        ASSERT_TRUE(loop.watch(ender.read.get(), r, [&] {
            if (++rounds == 2)
                loop.stop(7);
        }));
        EXPECT_EQ(loop.run(), 7) << c.what;
        EXPECT_EQ(called > 0, c.expectCalled) << c.what;
        loop.unwatch(fd);
        loop.unwatch(ender.read.get());
    }
}

TEST(EventLoop, AHandlerMayUnwatchItsOwnDescriptor)
{
    EventLoop loop;
    Pipe a, ender;
    ASSERT_EQ(::write(a.write.get(), "x", 1), 1);
    ASSERT_EQ(::write(ender.write.get(), "x", 1), 1);
    int called = 0;
    ASSERT_TRUE(loop.watch(a.read.get(), EventLoop::readable, [&] {
        ++called;
        loop.unwatch(a.read.get());
        a.read.reset();
    }));
    int rounds = 0;
    ASSERT_TRUE(loop.watch(ender.read.get(), EventLoop::readable, [&] {
        if (++rounds == 3)
            loop.stop(0);
    }));
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(called, 1);
}

}  // namespace
