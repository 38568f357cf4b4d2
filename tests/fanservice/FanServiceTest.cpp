/*
 * Drives the fan service by its text requests against an emulated SMC kept in a file, and judges
 * it by the reply and by the writes the emulation logs. Each test calls make() first, which starts
 * the service and so already produces one restore of the fans; tests that count later writes throw
 * those lines away with newWrites(). Time is the fixture's now, moved by hand, so the keep-alive,
 * retry and idle rules run without waiting. Tests that build several services in a loop close the
 * SMC and set the log position back to zero themselves.
 */
#include "SmcFixture.h"
#include "TestEnv.h"
#include "fanservice/FanService.h"
#include "smc/Smc.h"

#include <gtest/gtest.h>

namespace {

// The service over an emulated SMC with a clock the test moves.
class Service : public ::testing::Test {
protected:
    void TearDown() override { smc_close(); }

    // The order matters: the emulation must point at the new file before start(), because start()
    // already writes the factory minimums. The service reads its time through the lambda, so a
    // later change of now is seen at once.
    FanService& make(const std::vector<std::string>& lines, bool supported = true)
    {
        file = SmcFixture::write(lines);
        SmcFixture::use(file);
        service = std::make_unique<FanService>(supported, [this] { return now; });
        service->start(TestEnv::root() + "/limits.plist");
        return *service;
    }

    // The log lines written since the last call.
    std::vector<std::string> newWrites()
    {
        // The first call after make() therefore returns the start-up restore as well. Tests call
        // this without using the result to move seen past lines they don't care about.
        auto all = SmcFixture::log(file);
        std::vector<std::string> fresh(all.begin() + static_cast<long>(seen), all.end());
        seen = all.size();
        return fresh;
    }

    // Whether the service reports a fan held above its factory minimum, as STATUS says it.
    bool manual()
    {
        // Asking STATUS does not count as a sign of life: the watchdog test calls this at 30
        // seconds and the restore still comes one second later.
        const std::string status = service->handle("STATUS");
        EXPECT_EQ(status.rfind("OK ", 0), 0u) << status;
        return status.find(" manual=1 ") != std::string::npos;
    }

    void setFlags(const std::string& f0, const std::string& f1)
    {
        // Keeps the current values, changes only the flags.
        std::vector<std::string> lines = SmcFixture::twoFans(f0, f1);
        // twoFans() brings back the starting minimums, so the minimums now in the file are copied
        // over them; otherwise a raised fan would look restored. In "F0Mn fpe2 2 1c20" the four
        // hex digits begin at offset 12, which holds only for a two-byte type.
        for (std::string& l : lines)
            for (const char* k : {"F0Mn", "F1Mn"})
                if (l.rfind(k, 0) == 0)
                    l.replace(12, 4, SmcFixture::value(file, k));
        std::string text;
        for (const auto& l : lines)
            text += l + "\n";
        TestEnv::writeFile(file, text);
    }

    // Declared before the service, whose clock refers to it, so it is destroyed after the service.
    double now = 1000;
    std::string file;
    size_t seen = 0;
    std::unique_ptr<FanService> service;
};

// fpe2 keeps the speed times four, high byte first: 1800 RPM is 7200, or 1c20. Both fans share
// that factory minimum, and the lines are in the order the service writes them.
const std::vector<std::string> kRestore = {"W F0Mn 1c20", "W F1Mn 1c20"};

}  // namespace

TEST_F(Service, StartRestoresEveryFan)
{
    make(SmcFixture::twoFans());
    EXPECT_EQ(newWrites(), kRestore);
    // Each fan reads index, current speed, current minimum, factory minimum and maximum.
    EXPECT_EQ(service->status(), "OK suportado=1 manual=0 ventoinhas=0:1803:1800:1800:5927;1:1803:1800:1800:6221");
}

TEST_F(Service, Replies)
{
    struct Case {
        std::string line;
        std::string reply;
    };
    // Only the first word, ended by a space, names the command, and case counts; a tab does not
    // end it, so "PING\tX" is unknown. SET takes one finite number from 0 up to and including
    // 20000, in any form the number parser knows: 1e3 is 1000 and 0x7d0 is 2000, while 1e999
    // overflows and is refused.
    const Case cases[] = {
        {"", "ERR vazio"},
        {" \n", "ERR vazio"},
        {"status", "ERR comando"},
        {"Status", "ERR comando"},
        {"  PING  \n", "OK"},
        {"PING again and again", "OK"},
        {"PING\tX", "ERR comando"},
        {"SET", "ERR valor"},
        {"SET 1000 2000", "ERR valor"},
        {"SET abc", "ERR valor"},
        {"SET nan", "ERR valor"},
        {"SET inf", "ERR valor"},
        {"SET -5", "ERR valor"},
        {"SET 20001", "ERR valor"},
        {"SET 1e999", "ERR valor"},
        {"SET 1000x", "ERR valor"},
        {"SET 20000", "OK"},
        {"SET 1e3", "OK"},
        {"SET    2500", "OK"},
        {"SET 0x7d0", "OK"},
        {"MAX", "OK"},
        {"AUTO", "OK"},
        {"SAIR", "OK"},
        {"HELLO", "ERR comando"},
    };
    make(SmcFixture::twoFans());
    for (const Case& c : cases)
        EXPECT_EQ(service->handle(c.line), c.reply) << "\"" << c.line << "\"";
}

TEST_F(Service, RequestBytesMustBeAscii)
{
    make(SmcFixture::twoFans());
    // No bytes at all is a read error here, whereas handle() calls an empty line "vazio".
    EXPECT_EQ(service->reply("", 0), "ERR leitura");
    EXPECT_EQ(service->reply("PING\xc3\xa9", 6), "ERR leitura");
    EXPECT_EQ(service->reply("PING\n", 5), "OK");
    // The length is passed by hand, so the zero byte and the X after it reach the service; the
    // command must not be cut short at the zero and pass as PING.
    EXPECT_EQ(service->reply("PING\0X", 6), "ERR comando");
}

TEST_F(Service, SetClampsPerFanAndBelowTheFactoryMinimumIsNotManual)
{
    make(SmcFixture::twoFans());
    newWrites();
    EXPECT_EQ(service->handle("SET 100"), "OK");
    // 100 RPM is lifted to the factory minimum of 1800, so the writes equal a restore and nothing
    // counts as raised.
    EXPECT_EQ(newWrites(), kRestore);
    EXPECT_FALSE(manual());
    EXPECT_NE(service->status().find(" manual=0 "), std::string::npos);

    EXPECT_EQ(service->handle("SET 6000"), "OK");
    // 6000 RPM is above the first fan's maximum, so it gets 5927 (5c9c), while the second, which
    // goes up to 6221, gets the full 6000 (5dc0).
    EXPECT_EQ(newWrites(), (std::vector<std::string> {"W F0Mn 5c9c", "W F1Mn 5dc0"}));
    EXPECT_TRUE(manual());
}

TEST_F(Service, MaxRaisesEachFanToItsOwnMaximum)
{
    make(SmcFixture::twoFans());
    newWrites();
    EXPECT_EQ(service->handle("MAX"), "OK");
    EXPECT_EQ(newWrites(), (std::vector<std::string> {"W F0Mn 5c9c", "W F1Mn 6134"}));
    // The third number follows the raise while the fourth stays at 1800: the factory minimum is
    // remembered and not read again from the key just written.
    EXPECT_EQ(service->status(), "OK suportado=1 manual=1 ventoinhas=0:1803:5927:1800:5927;1:1803:6221:1800:6221");
}

TEST_F(Service, AFailedReadBackRestoresEveryFan)
{
    struct Case {
        const char* f1Flags;
        const char* reply;
        bool manualAfter;  // a fan that cannot be written back still counts as raised
    };
    // offset=26 is one RPM past what a read-back may differ by; offset=25 is within it.
    const Case cases[] = {{"offset=26", "ERR gravacao", false}, {"ro", "ERR gravacao", false},
                          {"wfail", "ERR gravacao", true}, {"offset=25", "OK", true}};
    for (const Case& c : cases) {
        // The next make() begins with a fresh log, so a position kept from the previous case could
        // lie past its end.
        seen = 0;
        make(SmcFixture::twoFans("", c.f1Flags));
        newWrites();
        EXPECT_EQ(service->handle("SET 3000"), c.reply) << c.f1Flags;
        EXPECT_EQ(manual(), c.manualAfter) << c.f1Flags;
        const auto writes = newWrites();
        if (std::string(c.reply) == "OK") {
            smc_close();
            continue;
        }
        // F0 was raised, then both were given back.
        ASSERT_GE(writes.size(), 2u) << c.f1Flags;
        EXPECT_EQ(writes.front(), "W F0Mn 2ee0") << c.f1Flags;
        EXPECT_EQ(SmcFixture::value(file, "F0Mn"), "1c20") << c.f1Flags;
        smc_close();
    }
}

TEST_F(Service, UnsupportedMachinesNeverWrite)
{
    make(SmcFixture::twoFans(), false);
    EXPECT_TRUE(newWrites().empty());
    EXPECT_EQ(service->handle("MAX"), "ERR nao-suportado");
    // SET without a number would be "ERR valor" on a supported machine, so support is checked
    // before the value. AUTO still answers OK, as there is nothing to give back, and STATUS still
    // reads the speeds.
    EXPECT_EQ(service->handle("SET"), "ERR nao-suportado");
    EXPECT_EQ(service->handle("AUTO"), "OK");
    EXPECT_TRUE(newWrites().empty());
    EXPECT_EQ(service->status().rfind("OK suportado=0 manual=0 ventoinhas=0:1803:", 0), 0u);
}

TEST_F(Service, NoFansMeansNoRaise)
{
    // Only a temperature key and no fan count: the machine stays supported, but a raise is refused
    // as if it were not.
    make({"TC0P sp78 2 3c00"});
    EXPECT_EQ(service->status(), "OK suportado=1 manual=0 ventoinhas=");
    EXPECT_EQ(service->handle("SET"), "ERR nao-suportado");
    EXPECT_EQ(service->handle("MAX"), "ERR nao-suportado");
}

TEST_F(Service, WatchdogRestoresOnlyAfterThirtySecondsWithoutPing)
{
    make(SmcFixture::twoFans());
    newWrites();
    service->watchdogTick();
    EXPECT_TRUE(newWrites().empty());  // nothing raised: nothing to do

    ASSERT_EQ(service->handle("MAX"), "OK");
    newWrites();
    now += 20;
    ASSERT_EQ(service->handle("PING"), "OK");
    // The PING at 1020 restarts the count, so the tick at 1050 is exactly 30 seconds later and
    // still within the limit; the one at 1051 is past it.
    now += 30;
    service->watchdogTick();
    EXPECT_TRUE(newWrites().empty());
    EXPECT_TRUE(manual());
    now += 1;
    service->watchdogTick();
    EXPECT_EQ(newWrites(), kRestore);
    EXPECT_FALSE(manual());
    // Once restored, the fans are left alone however long the silence lasts.
    now += 60;
    service->watchdogTick();
    EXPECT_TRUE(newWrites().empty());
}

TEST_F(Service, ARestoreThatFailsKeepsTheFansRaisedAndIsRetried)
{
    make(SmcFixture::twoFans());
    ASSERT_EQ(service->handle("MAX"), "OK");
    // The first fan refuses writes from here on, while both still hold their raised minimums.
    setFlags("wfail", "");
    newWrites();
    EXPECT_EQ(service->handle("AUTO"), "ERR gravacao");
    // A failure on the first fan does not stop the second from being restored. The retry covers
    // both again, so the second is written once more although it already holds 1800.
    EXPECT_EQ(newWrites(), (std::vector<std::string> {"W F1Mn 1c20"}));
    EXPECT_NE(service->status().find(" manual=1 "), std::string::npos);

    // The watchdog tries again at once, without waiting for the keep-alive time.
    now += 5;
    service->watchdogTick();
    EXPECT_EQ(newWrites(), (std::vector<std::string> {"W F1Mn 1c20"}));
    setFlags("", "");
    now += 5;
    service->watchdogTick();
    EXPECT_EQ(newWrites(), kRestore);
    EXPECT_NE(service->status().find(" manual=0 "), std::string::npos);
    now += 5;
    service->watchdogTick();
    EXPECT_TRUE(newWrites().empty());
}

// "AUTO" and "SAIR" answer as their restore went; one that failed is tried again before the process ends,
// for a few seconds at most.
TEST_F(Service, ARestoreThatFailsIsReportedAndRetriedBeforeExit)
{
    for (const char* command : {"AUTO", "SAIR"}) {
        seen = 0;
        make(SmcFixture::twoFans());
        ASSERT_EQ(service->handle("MAX"), "OK");
        setFlags("wfail", "");
        newWrites();
        EXPECT_EQ(service->handle(command), "ERR gravacao") << command;

        int pauses = 0;
        // Stands in for sleeping: it moves the clock and, on the third pause, lets the first fan
        // take writes again, so the next attempt must succeed.
        auto pause = [&](double seconds) {
            now += seconds;
            if (++pauses == 3)
                setFlags("", "");  // the SMC takes writes again
        };
        EXPECT_TRUE(service->restoreBeforeExit(pause)) << command;
        EXPECT_EQ(pauses, 3) << command;
        const auto writes = newWrites();
        ASSERT_GE(writes.size(), 2u);
        // Earlier attempts logged only the second fan, so just the last two lines show the
        // complete restore.
        EXPECT_EQ(std::vector<std::string>(writes.end() - 2, writes.end()), kRestore) << command;
        EXPECT_FALSE(manual()) << command;
        smc_close();
    }
}

TEST_F(Service, ExitReportsFansThatStayRaised)
{
    make(SmcFixture::twoFans());
    double pausedFor = 0;
    auto pause = [&](double seconds) {
        now += seconds;
        pausedFor += seconds;
    };
    EXPECT_TRUE(service->restoreBeforeExit(pause));  // nothing raised: nothing to do
    EXPECT_EQ(pausedFor, 0);

    ASSERT_EQ(service->handle("MAX"), "OK");
    setFlags("", "wfail");
    EXPECT_EQ(service->handle("AUTO"), "ERR gravacao");
    EXPECT_FALSE(service->restoreBeforeExit(pause));
    EXPECT_GE(pausedFor, FanService::exitRetrySeconds);
    // The retries must use up the whole allowed time but overrun it by less than a second, which
    // also keeps the individual pauses short.
    EXPECT_LT(pausedFor, FanService::exitRetrySeconds + 1);
    EXPECT_TRUE(manual());
}

TEST_F(Service, IdleExitOnlyForASocketActivatedServiceWithNothingRaised)
{
    make(SmcFixture::twoFans());
    now += 31;
    EXPECT_FALSE(service->idleExpired());  // not started through its socket
    service->setLaunchdOwned(true);
    EXPECT_TRUE(service->idleExpired());
    // Activity is noted at 1031, so 1061 is exactly 30 seconds and not yet expired, while 1061.5
    // is.
    service->noteActivity();
    now += 30;
    EXPECT_FALSE(service->idleExpired());
    now += 0.5;
    EXPECT_TRUE(service->idleExpired());
    ASSERT_EQ(service->handle("MAX"), "OK");
    EXPECT_FALSE(service->idleExpired());
}

TEST_F(Service, StatusWritesSpeedsThatAreNoNumberAsZero)
{
    // The flt values are little-endian floats: 0000c07f is a NaN, 0000e144 is 1800 and 00c0b945 is
    // 5944. The NaN has to come out as 0 in the reply.
    make({"FNum ui8_ 1 01", "F0Ac flt_ 4 0000c07f", "F0Mn flt_ 4 0000e144", "F0Mx flt_ 4 00c0b945"});
    EXPECT_EQ(service->status(), "OK suportado=1 manual=0 ventoinhas=0:0:1800:1800:5944");
}

// "SAIR" ends only a service started through its socket; one that made its own socket keeps serving.
TEST_F(Service, SairEndsOnlyASocketActivatedService)
{
    struct Case {
        bool launchdOwned;
        const char* command;
        bool ends;
    };
    const Case cases[] = {{true, "SAIR", true}, {false, "SAIR", false}, {true, "AUTO", false}, {true, "PING", false}};
    for (const Case& c : cases) {
        make(SmcFixture::twoFans());
        service->setLaunchdOwned(c.launchdOwned);
        // Raising the fans first gives SAIR and AUTO something to restore, and the check that
        // follows shows that a raise alone does not end the service.
        ASSERT_EQ(service->handle("MAX"), "OK");
        EXPECT_FALSE(service->endsAfterReply()) << c.command;
        EXPECT_EQ(service->handle(c.command), "OK") << c.command;
        EXPECT_EQ(service->endsAfterReply(), c.ends) << c.command << " " << c.launchdOwned;
        smc_close();
    }
}

// The file is shared: another program may change any key between two requests, and every STATUS tells
// what the file holds then.
TEST_F(Service, StatusFollowsTheFileAsAnotherProgramChangesIt)
{
    struct Case {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::string statusAfter;
    };
    const std::vector<std::string> one = {"FNum ui8_ 1 01", "F0Ac fpe2 2 1c2c", "F0Mn fpe2 2 1c20", "F0Mx fpe2 2 5c9c"};
    const std::vector<std::string> noSpeed = {"FNum ui8_ 1 01", "F0Mn fpe2 2 1c20", "F0Mx fpe2 2 5c9c"};
    // In the first case the minimum becomes 2000, above the factory 1800, yet manual stays 0: the
    // flag follows the service's own raises, not what another program wrote. A missing speed key
    // reads as 0.
    const std::vector<Case> cases = {
        {"the speed and the minimum change", one,
         {"FNum ui8_ 1 01", "F0Ac fpe2 2 2ee0", "F0Mn fpe2 2 1f40", "F0Mx fpe2 2 5c9c"},
         "OK suportado=1 manual=0 ventoinhas=0:3000:2000:1800:5927"},
        {"a speed that was missing appears", noSpeed, one, "OK suportado=1 manual=0 ventoinhas=0:1803:1800:1800:5927"},
        {"the speed goes away", one, noSpeed, "OK suportado=1 manual=0 ventoinhas=0:0:1800:1800:5927"},
    };
    for (const Case& c : cases) {
        make(c.before);
        // This STATUS reads the old keys before the file changes, so anything wrongly kept from it
        // would show in the second reply.
        const std::string first = service->status();
        ASSERT_EQ(first.rfind("OK suportado=1", 0), 0u) << c.what;
        std::string text;
        for (const auto& l : c.after)
            text += l + "\n";
        TestEnv::writeFile(file, text);
        EXPECT_EQ(service->status(), c.statusAfter) << c.what;
        smc_close();
    }
}
