// The fan controller's rules with a fake clock and a scripted service: smart mode, the cool-down,
// failures, the service going away, manual steps and the restore at quit.

#include "TestEnv.h"
#include "ThermalFixtures.h"
#include "platform/FileIO.h"
#include "platform/MonotonicClock.h"
#include "platform/RepeatingTimer.h"
#include "platform/SerialQueue.h"
#include "platform/Settings.h"
#include "platform/UniqueFd.h"
#include "thermal/FanControl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using Mode = FanControl::Mode;
using Commands = std::vector<std::string>;

// Runs the fan controller against a scripted service and a hand-moved clock, so heat, time and
// replies are all set by the test. A test usually feeds a temperature through sample(), which
// drains the main queue so the replies take effect, and compares the commands the service
// received, in order. Taking the commands also empties the list, so a comparison covers what
// happened since the last take. The later tests leave the fixture: they check the socket request
// against a real one-connection server, and the controller's own queue with real threads.
class Controller : public ThermalTesting::ManualLoopTest {
protected:
    void SetUp() override
    {
        // The base goes first because the options below are built from its settings.
        ManualLoopTest::SetUp();
        FanControl::Options o = ThermalTesting::fanOptions(*settings, service, clock);
        // A canned administrator answer, so nothing here can raise a password prompt.
        o.admin = [](const std::string&) { return AdminRunner::Result {1, "unused", ""}; };
        control = std::make_unique<FanControl>(o);
        control->onChange = [this] { ++changes; };
    }
    void TearDown() override
    {
        // The controller goes before the base's teardown, as its options were built on the base's
        // settings.
        control.reset();
        ManualLoopTest::TearDown();
        // Takes away what markInstalled() wrote, so the next test starts as not installed. When
        // nothing was written, unlink simply fails and the result is ignored.
        for (const char* p : {FanControl::helperPath, FanControl::plistPath})
            unlink((TestEnv::root() + p).c_str());
    }

    // Makes the service count as installed without running an installation: two files under the
    // test's root are enough. The helper's content is arbitrary, and the default list has the
    // Sockets key, so it does not count as outdated.
    void markInstalled(const std::string& plist = "<plist><dict><key>Sockets</key><dict/></dict></plist>")
    {
        TestEnv::writeFile(TestEnv::root() + FanControl::helperPath, "helper");
        TestEnv::writeFile(TestEnv::root() + FanControl::plistPath, plist);
    }

    // Ready, automatic, the status asked once.
    void becomeReady()
    {
        // The reply takes effect in the drain, not in the call. The closing take() throws away
        // this STATUS so that it doesn't show up in the test's first comparison.
        control->refreshStatus();
        MainQueue::drain();
        ASSERT_TRUE(control->helperReady());
        service.take();
    }

    // One sample, its replies applied; the commands it caused.
    Commands sample(std::optional<double> cpu)
    {
        // Without a value this stands for a sample whose temperature could not be read, which is
        // not the same as a cool one.
        control->temperatureUpdated(cpu);
        MainQueue::drain();
        return service.take();
    }

    // Starts from ready and automatic, then gives 95, above the default threshold of 90. The mode
    // is checked after the drain because it changes with the reply to MAX, not with the sending.
    void enterSmart()
    {
        becomeReady();
        ASSERT_EQ(sample(95), (Commands {"MAX", "STATUS"}));
        ASSERT_EQ(control->mode(), Mode::smart);
    }

    // Shared with the controller, so advance() here moves the time its delays are measured in.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(5000);
    ThermalTesting::FakeFanService service;
    // Declared after the clock and the service it uses, so it is also destroyed before them.
    std::unique_ptr<FanControl> control;
    int changes = 0;
};

// Entries are split at semicolons and fields at colons. Fields that are empty or not numbers are
// dropped first, and then exactly five must remain.
TEST(FanStatus, ParsesEntriesOfExactlyFiveNumbers)
{
    using F = FanControl::FanState;
    struct Case {
        std::string reply;
        std::vector<F> fans;
    };
    // In 0:x:1803:1800:1800:5927 the x is dropped and five numbers are left, so the entry counts;
    // 0:1:2:3:4:5 has six and is skipped whole. The index must be a finite whole number that fits:
    // 1e3 gives fan 1000, while inf, nan and 1e300 lose their entry. When the key comes twice, the
    // first one is used.
    const Case cases[] = {
        {"OK suportado=1 manual=0 ventoinhas=0:1803:1800:1800:5927;1:1790:1800:1800:6221",
         {{0, 1803, 1800, 1800, 5927}, {1, 1790, 1800, 1800, 6221}}},
        {"OK suportado=1 manual=0 ventoinhas=", {}},
        {"OK suportado=1", {}},
        {"OK ventoinhas=0:1:2:3:4:5;1:1:2:3", {}},            // six numbers, four numbers
        {"OK ventoinhas=0:x:1803:1800:1800:5927", {{0, 1803, 1800, 1800, 5927}}},  // a word besides five
        {"OK ventoinhas=;;0::1803:1800:1800:5927;", {{0, 1803, 1800, 1800, 5927}}},
        {"OK ventoinhas=1e3:1:2:3:4", {{1000, 1, 2, 3, 4}}},
        {"OK ventoinhas=inf:1:2:3:4;nan:1:2:3:4;1e300:1:2:3:4", {}},  // no whole index
        {"OK  manual=1  ventoinhas=2:1.5:2:3:4 ventoinhas=9:9:9:9:9", {{2, 1.5, 2, 3, 4}}},
        {"ERR permissao", {}},
    };
    // The reply is printed on failure to tell which row broke.
    for (const Case& c : cases)
        EXPECT_EQ(FanControl::parseStatus(c.reply), c.fans) << c.reply;
}

// The text must be a number from its first character to its last, and fractions are accepted. Both
// limits are included, and whatever fails falls back to 90 and is not clamped: 110.1 gives 90, not
// 110.
TEST(FanHotThreshold, OnlyAWholeNumberFrom40To110Counts)
{
    struct Case {
        std::optional<std::string> value;
        double expected;
    };
    // Spaces on either side, a trailing letter and a decimal comma all spoil the text, although a
    // lenient parser would read 85 from them. 1e2 is accepted as 100, and 1e999 overflows and
    // falls back.
    const Case cases[] = {
        {"85", 85}, {"85.5", 85.5}, {"1e2", 100}, {"-5", 90}, {std::nullopt, 90}, {"", 90}, {"quente", 90},
        {"85x", 90}, {" 85", 90}, {"85 ", 90}, {"inf", 90}, {"nan", 90}, {"1e999", 90}, {"85,5", 90},
        {"-500", 90}, {"40", 40}, {"39.9", 90}, {"110", 110}, {"110.1", 90}, {"0", 90},
    };
    // The placeholder tells a missing value from an empty one in the failure message.
    for (const Case& c : cases)
        EXPECT_EQ(FanControl::hotThresholdFrom(c.value), c.expected) << c.value.value_or("<unset>");
}

TEST_F(Controller, HotCpuRaisesTheFansOnceThenKeepsThemAlive)
{
    becomeReady();
    // Just under the threshold in automatic mode nothing is sent, not even a PING: there is no
    // raised speed to keep alive.
    EXPECT_EQ(sample(89.9), Commands {});
    // At the threshold exactly: MAX, and no PING in the same sample.
    EXPECT_EQ(sample(90.0), (Commands {"MAX", "STATUS"}));
    EXPECT_EQ(control->mode(), Mode::smart);
    EXPECT_FALSE(control->lastError());
    EXPECT_EQ(control->targetDescription(), "Inteligente: velocidade máxima (6.000 RPM) por causa do calor");
    // Already in smart mode, so MAX is not repeated. The PING tells the service that the
    // controller is still there.
    EXPECT_EQ(sample(96), (Commands {"PING", "STATUS"}));
    // A lost reading must not stop the PINGs, or the service's watchdog would give the fans back
    // while the CPU may still be hot.
    EXPECT_EQ(sample(std::nullopt), (Commands {"PING", "STATUS"}));
}

// A service that says it cannot write the fans (a machine whose fans can only be read) is not asked to
// raise them at every hot sample, and the controller picks the service's word up again when it changes.
TEST_F(Controller, AServiceThatCannotWriteTheFansIsNotAskedToRaiseThem)
{
    // Set before the first status, so the controller knows of it before any hot sample arrives.
    service.supported = false;
    becomeReady();
    EXPECT_FALSE(control->serviceSupported());
    EXPECT_EQ(sample(95), Commands {});
    EXPECT_EQ(control->mode(), Mode::automatic);
    service.supported = true;
    // The controller learns of the change from this status reply; its commands are dropped so that
    // the next comparison starts empty.
    control->refreshStatus();
    MainQueue::drain();
    service.take();
    EXPECT_TRUE(control->serviceSupported());
    EXPECT_EQ(sample(95), (Commands {"MAX", "STATUS"}));
}

TEST_F(Controller, SmartOffLeavesTheFansAlone)
{
    becomeReady();
    control->setSmartEnabled(false);
    EXPECT_EQ(changes, 2);  // the status refresh and the setting
    // Read through a second Settings on the same path, to show that the choice was stored and not
    // just remembered. A missing key would give true and fail.
    EXPECT_FALSE(Settings(settings->path()).boolean("fanSmart").value_or(true));
    EXPECT_EQ(sample(99), Commands {});
    EXPECT_EQ(control->mode(), Mode::automatic);
    // A value of the wrong type counts as unset, and unset means on.
    settings->set("fanSmart", PlistValue::makeString("no"));  // not a Boolean: on
    EXPECT_TRUE(control->smartEnabled());
}

// The count starts at the first sample below 75 and is tested at later samples, so time passing
// does nothing by itself. Here 70 starts it, 119 s are too few, and 75.0 clears it. The next 70
// starts it anew: 119.5 s are still too few, and at exactly 120 s AUTO goes out.
TEST_F(Controller, CoolDownNeeds120SecondsBelow75AndRestartsAt75)
{
    enterSmart();
    EXPECT_EQ(sample(70), (Commands {"PING", "STATUS"}));
    clock->advance(119);
    EXPECT_EQ(sample(74.9), (Commands {"PING", "STATUS"}));
    EXPECT_EQ(sample(75.0), (Commands {"PING", "STATUS"}));  // the count starts again
    clock->advance(1);
    EXPECT_EQ(sample(70), (Commands {"PING", "STATUS"}));
    clock->advance(119.5);
    EXPECT_EQ(sample(70), (Commands {"PING", "STATUS"}));
    clock->advance(0.5);
    // AUTO and, the mode tested being the one before, PING too; each reply then asks the status.
    EXPECT_EQ(sample(70), (Commands {"AUTO", "PING", "STATUS", "STATUS"}));
    EXPECT_EQ(control->mode(), Mode::automatic);
    EXPECT_EQ(sample(70), Commands {});
}

TEST_F(Controller, SamplesWithoutTemperatureKeepTheCoolDownRunning)
{
    enterSmart();
    sample(60);
    // Well past the 120 s, yet a sample without a temperature can't end smart mode. It doesn't
    // clear the count either, so the next cool sample ends it at once.
    clock->advance(200);
    EXPECT_EQ(sample(std::nullopt), (Commands {"PING", "STATUS"}));
    EXPECT_EQ(control->mode(), Mode::smart);
    EXPECT_EQ(sample(60), (Commands {"AUTO", "PING", "STATUS", "STATUS"}));
}

TEST_F(Controller, AFailedMaxKeepsTheModeAndTheError)
{
    becomeReady();
    // The service is reachable but refuses the command, which differs from silence: its own words
    // become the error, and the status is still asked.
    service.maxReply = "ERR gravacao";
    EXPECT_EQ(sample(95), (Commands {"MAX", "STATUS"}));
    EXPECT_EQ(control->mode(), Mode::automatic);
    EXPECT_EQ(control->lastError(), "ERR gravacao");
    service.maxReply = "OK";
    EXPECT_EQ(sample(95), (Commands {"MAX", "STATUS"}));  // tried again
    EXPECT_EQ(control->mode(), Mode::smart);
    EXPECT_FALSE(control->lastError());
}

TEST_F(Controller, TheServiceGivingTheFansBackEndsSmartMode)
{
    enterSmart();
    // The next status will report manual=0. The controller takes the service's word over its own
    // mode, without having sent AUTO itself.
    service.manual = false;  // its watchdog restored them
    control->refreshStatus();
    MainQueue::drain();
    EXPECT_EQ(control->mode(), Mode::automatic);
}

TEST_F(Controller, ServiceGoneIsProbedEveryFiveSecondsWhileInstalled)
{
    enterSmart();
    service.up = false;
    EXPECT_EQ(sample(96), (Commands {"PING", "STATUS"}));
    EXPECT_EQ(control->lastError(), "Serviço da ventoinha não respondeu");
    EXPECT_FALSE(control->helperReady());
    EXPECT_EQ(control->mode(), Mode::smart);  // unknown: the mode stays
    // The fans last reported are kept, so a lost service does not blank the list.
    EXPECT_EQ(control->fans().size(), 2u);

    // Not installed: no probing.
    EXPECT_EQ(sample(96), Commands {});
    // The first probe goes out at the very next sample, with no initial wait. After that they are
    // at least 5 s apart: none at 4.9 s, one at 5 s.
    markInstalled();
    EXPECT_EQ(sample(96), Commands {"STATUS"});
    clock->advance(4.9);
    EXPECT_EQ(sample(96), Commands {});
    clock->advance(0.1);
    EXPECT_EQ(sample(96), Commands {"STATUS"});
    EXPECT_FALSE(control->unreachableForAWhile());
    // This makes 30 s since the first unanswered command. At 5 s the silence was still too short
    // to report.
    clock->advance(25);
    EXPECT_TRUE(control->unreachableForAWhile());

    service.up = true;
    clock->advance(5);
    // The controller was not ready when the sample came, so the sample caused just a probe and no
    // MAX or PING, even at 96 degrees. Its reply makes the controller ready again.
    EXPECT_EQ(sample(96), Commands {"STATUS"});
    EXPECT_TRUE(control->helperReady());
    EXPECT_FALSE(control->unreachableForAWhile());
    EXPECT_EQ(control->mode(), Mode::smart);
}

TEST_F(Controller, ManualStepsOfFiveHundred)
{
    becomeReady();
    control->decrease();  // automatic: nothing
    MainQueue::drain();
    EXPECT_EQ(service.take(), Commands {});
    control->increase();
    MainQueue::drain();
    // The first step starts from the first fan's factory minimum: 1200 + 500 = 1700.
    EXPECT_EQ(service.take(), (Commands {"SET 1700", "STATUS"}));
    EXPECT_EQ(control->mode(), Mode::manual);
    EXPECT_EQ(control->targetDescription(), "Manual: mínimo de 1.700 RPM");
    control->decrease();  // 1200 is the factory minimum: back to automatic
    MainQueue::drain();
    EXPECT_EQ(service.take(), (Commands {"AUTO", "STATUS"}));
    EXPECT_EQ(control->mode(), Mode::automatic);
    EXPECT_EQ(control->targetDescription(), "Controle automático do macOS");

    // From 1200, nine steps reach 5700 and the tenth would give 6200, so it is held at 6000. The
    // last two show that the target stays there.
    for (int i = 0; i < 12; ++i) {
        control->increase();
        MainQueue::drain();
    }
    EXPECT_EQ(control->manualTarget(), 6000);  // stops at the first fan's maximum
    const Commands steps = service.take();
    EXPECT_EQ(steps.back(), "STATUS");
    EXPECT_EQ(steps[steps.size() - 2], "SET 6000");
    // A step leaves two commands, SET and STATUS, so the tenth SET sits at index 2 * 9 = 18.
    EXPECT_EQ(steps[18], "SET 6000");  // the tenth step reached it
    control->decrease();
    MainQueue::drain();
    // Counted down from the limit itself, 6000 - 500, not from the 5700 that came before it.
    EXPECT_EQ(service.take(), (Commands {"SET 5500", "STATUS"}));

    service.setReply = "ERR valor";
    control->increase();
    MainQueue::drain();
    EXPECT_EQ(control->lastError(), "ERR valor");
    EXPECT_EQ(control->mode(), Mode::manual);
}

TEST_F(Controller, IncreaseInSmartStartsFromTheMaximum)
{
    enterSmart();
    control->increase();
    MainQueue::drain();
    // Smart mode already runs at 6000, so one step up stays at 6000 and just changes who is in
    // charge. Starting from the minimum would have slowed hot fans to 1700.
    EXPECT_EQ(service.take(), (Commands {"SET 6000", "STATUS"}));
    EXPECT_EQ(control->mode(), Mode::manual);
    // The heat rule takes a manual mode over (and, not being automatic, it keeps the service alive).
    EXPECT_EQ(sample(95), (Commands {"MAX", "PING", "STATUS", "STATUS"}));
    EXPECT_EQ(control->mode(), Mode::smart);
    control->setAutomatic();
    MainQueue::drain();
    EXPECT_EQ(service.take(), (Commands {"AUTO", "STATUS"}));
    EXPECT_EQ(control->mode(), Mode::automatic);
}

TEST_F(Controller, AutoCountsWhateverTheReply)
{
    enterSmart();
    // Going back to automatic is not held up by a dead service: the mode changes without a reply,
    // and the error is still kept for display.
    service.up = false;
    control->setAutomatic();
    MainQueue::drain();
    EXPECT_EQ(control->mode(), Mode::automatic);
    EXPECT_EQ(control->lastError(), "Serviço da ventoinha não respondeu");
}

TEST_F(Controller, RestoreAtQuit)
{
    // Never contacted: nothing at all, even when installed.
    markInstalled();
    // Quitting must not wake a service that this run never used.
    control->restoreSync();
    EXPECT_EQ(service.take(), Commands {});

    // Raised and talked to just now: fans back, then the service let go.
    enterSmart();
    control->restoreSync();
    // Taken without draining the queue: restoreSync has sent both commands by the time it returns.
    // SAIR comes after AUTO, as the service must still be there to give the fans back.
    EXPECT_EQ(service.take(), (Commands {"AUTO", "SAIR"}));
    EXPECT_EQ(control->mode(), Mode::automatic);
    EXPECT_EQ(MainQueue::drain(), 0);  // nothing left to apply
    control->restoreSync();  // again (relaunch, then quit): the service is not woken to be let go twice
    EXPECT_EQ(service.take(), Commands {});

    // Automatic and last contact a minute ago: nothing.
    clock->advance(60);
    control->restoreSync();
    EXPECT_EQ(service.take(), Commands {});
}

TEST_F(Controller, RestoreWithoutInstallationOnlyGivesTheFansBack)
{
    enterSmart();
    control->restoreSync();
    // Without the installed files there is no SAIR, which is the difference from the test above.
    EXPECT_EQ(service.take(), Commands {"AUTO"});
}

TEST_F(Controller, InstalledAndOutdated)
{
    EXPECT_FALSE(control->isInstalled());
    EXPECT_FALSE(control->isOutdated());
    markInstalled();
    EXPECT_TRUE(control->isInstalled());
    EXPECT_FALSE(control->isOutdated());
    // Outdated means a list that can be read as a dictionary but has no Sockets key. Text that
    // can't be parsed, or a list whose root is an array, is not judged outdated.
    markInstalled("<plist><dict><key>Label</key><string>x</string></dict></plist>");
    EXPECT_TRUE(control->isOutdated());
    markInstalled("not a list");
    EXPECT_FALSE(control->isOutdated());
    markInstalled("<plist><array/></plist>");
    EXPECT_FALSE(control->isOutdated());
}

// A one-connection server that answers with the given pieces.
class OneReply {
public:
    // The socket is bound and listening before the thread starts, so a client can connect as soon
    // as the constructor returns, even if accept has not run yet.
    explicit OneReply(std::vector<std::string> pieces)
    {
        path = TestEnv::makeFolder("sock") + "/s";
        sockaddr_un a {};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        listener.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener.get(), 1);
        thread = std::thread([this, pieces = std::move(pieces)] {
            UniqueFd c(accept(listener.get(), nullptr, nullptr));
            char buf[64] = {};
            const ssize_t n = read(c.get(), buf, sizeof buf - 1);
            received = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
            for (const std::string& p : pieces) {
                // The client may hang up once it has its line; without MSG_NOSIGNAL the resulting
                // SIGPIPE would end the whole test program.
                send(c.get(), p.data(), p.size(), MSG_NOSIGNAL);
                // The pause keeps the pieces apart, so the client really has to read more than
                // once.
                usleep(20000);
            }
        });
    }
    // Waits for the one connection to be served, so a test must connect once or this never
    // returns.
    ~OneReply() { thread.join(); }

    std::string path;
    // Filled in before the first piece is sent, so a client that has its reply finds the command
    // here.
    std::string received;

private:
    UniqueFd listener;
    std::thread thread;
};

TEST(FanRequest, ReadsAReplyThatComesInPieces)
{
    // The cuts fall between two words and inside the fan entry. The newline ends the reply and is
    // not part of the result.
    OneReply server({"OK suportado=1 ", "manual=0 ventoinhas=0:1803:", "1800:1800:5927\n"});
    EXPECT_EQ(FanControl::request(server.path, "STATUS"), "OK suportado=1 manual=0 ventoinhas=0:1803:1800:1800:5927");
    EXPECT_EQ(server.received, "STATUS\n");
}

TEST(FanRequest, RefusesWhatIsNotAWholeAsciiReply)
{
    {
        // The reply starts with OK and ends in a newline, so the two bytes above the ASCII range
        // are what gets it refused.
        OneReply server({"OK caf\xc3\xa9\n"});
        EXPECT_FALSE(FanControl::request(server.path, "PING"));
    }
    {
        OneReply server({});  // closes without a word
        EXPECT_FALSE(FanControl::request(server.path, "PING"));
    }
    {
        OneReply server({"  OK  \n", "more\n"});  // only the first line counts
        EXPECT_EQ(FanControl::request(server.path, "PING"), "OK");
    }
}

TEST(FanRequest, APathThatDoesNotFitIsRefusedNotCut)
{
    // Its first 107 bytes name a live socket; a cut path would reach it.
    const std::string folder = TestEnv::makeFolder("long") + "/" + std::string(30, 'a');
    TestEnv::makeDirs(folder);
    std::string cut = folder + "/" + std::string(200, 'b');
    // 107 bytes, the longest name that leaves room for the closing zero, which the zeroed address
    // below supplies.
    cut.resize(sizeof(sockaddr_un::sun_path) - 1);
    UniqueFd listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, cut.data(), cut.size());
    // Without a live listener at the cut path, the refusal below would prove nothing.
    ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener.get(), 1), 0);
    EXPECT_FALSE(FanControl::request(folder + "/" + std::string(200, 'b'), "PING"));
    EXPECT_FALSE(FanControl::request(TestEnv::base() + "/absent.sock", "PING"));
}

}  // namespace

namespace {

// The controller's own queue: real threads, the main hand-off pumped until the answer is in.
using FanQueue = ThermalTesting::ManualLoopTest;

TEST_F(FanQueue, RequestsRunOnTheControllersQueueInOrder)
{
    const auto mainThread = std::this_thread::get_id();
    // The request runs on another thread, so the mutex guards both variables below. They are
    // declared before the controller and so outlive it.
    std::mutex mutex;
    std::vector<std::string> sent;
    bool anyOnMain = false;
    // No runOnQueue is given here, which leaves the controller on its own queue.
    FanControl::Options o;
    o.clock = std::make_shared<FakeClock>();
    o.settings = settings.get();
    o.request = [&](const std::string& command) -> std::optional<std::string> {
        std::lock_guard lock(mutex);
        sent.push_back(command);
        anyOnMain = anyOnMain || std::this_thread::get_id() == mainThread;
        // The minimum of 1200 makes the first step 1700. Saying manual=1 matters too: a status
        // with manual=0 would send the controller back to automatic.
        return command == "STATUS" ? "OK suportado=1 manual=1 ventoinhas=0:1803:1800:1200:6000" : "OK";
    };
    FanControl control(o);
    int changes = 0;
    control.onChange = [&] { ++changes; };
    control.refreshStatus();
    // Waits for about 5 s at the least before giving up, so a lost answer fails the test and does
    // not hang it.
    for (int i = 0; i < 5000 && !control.helperReady(); ++i) {
        MainQueue::drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(control.helperReady());
    control.increase();
    for (int i = 0; i < 5000 && control.mode() != FanControl::Mode::manual; ++i) {
        MainQueue::drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(control.mode(), FanControl::Mode::manual);
    std::lock_guard lock(mutex);
    EXPECT_FALSE(anyOnMain);
    // Just the first two are compared, since the STATUS that follows SET may or may not have run
    // by now.
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 2), (std::vector<std::string> {"STATUS", "SET 1700"}));
}

}  // namespace
