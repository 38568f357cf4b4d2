/*
 * Opens SMC backends in many ways, good and bad, sends them calls and checks that the process ends
 * up with the same open descriptors as before. Each case is a function that opens its backend,
 * runs a list of records through it and lets it go before returning. The descriptor sets taken
 * around that function are then compared, so a backend must not outlive its case.
 */
#include "SmcFixture.h"
#include "TestEnv.h"
#include "smc/AppleSmcDriver.h"
#include "smc/EmulatedSmc.h"
#include "smc/Smc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// Builds a request by hand, since these tests talk to a backend directly and not through the smc_
// calls. The value goes in high byte first, as fpe2 wants it: 0x2ee0 becomes 2e, e0 and means 3000
// RPM. For reads and key info it stays zero.
SmcRecord record(const char* key, uint8_t command, uint32_t size = 0, uint16_t value = 0)
{
    SmcRecord in {};
    in.key = smc_pack(key);
    in.command = command;
    in.dataSize = size;
    in.bytes[0] = static_cast<uint8_t>(value >> 8);
    in.bytes[1] = static_cast<uint8_t>(value);
    return in;
}

// Sends each record to the backend; false when there was none to send them to.
bool callAll(const std::unique_ptr<SmcBackend>& backend, const std::vector<SmcRecord>& records)
{
    if (!backend)
        return false;
    // Answers are dropped on purpose: several records are meant to fail, and only what they leave
    // open matters. An empty list still returns true, which lets a case test the opening alone.
    for (const SmcRecord& in : records) {
        SmcRecord out {};
        backend->call(in, out);
    }
    return true;
}

// A backend opened, used and let go of holds no descriptor afterwards, above all when something failed
// on the way: the file or folder refused, a key failing, a write the system did not take.
TEST(SmcBackendDescriptors, NoneIsLeftOpenOnAnyPath)
{
    const std::string emulated = SmcFixture::write(SmcFixture::twoFans("", "wfail"));
    const std::string refusing = SmcFixture::write({"!openfail", "F0Mn fpe2 2 1c20"});
    const std::string invalid = SmcFixture::write({"nonsense"});
    // This folder serves twice: as a working driver folder, and as a path that is no regular file
    // for the emulator.
    const std::string driver = TestEnv::makeFolder("applesmc");
    TestEnv::writeFile(driver + "/fan1_input", "1803\n");
    TestEnv::writeFile(driver + "/fan1_min", "1800\n");
    TestEnv::writeFile(driver + "/fan1_max", "5927\n");
    TestEnv::writeFile(driver + "/fan2_input", "1790\n");  // no fan2_min: its write cannot be made
    TestEnv::writeFile(driver + "/fan2_max", "6221\n");
    const std::vector<SmcRecord> fanCalls = {
        record("F0Ac", kSmcReadBytes, 2),           record("F0Mn", kSmcWriteBytes, 2, 0x2ee0),
        record("F1Mn", kSmcWriteBytes, 2, 0x2ee0),  record("F1Mn", kSmcReadBytes, 2),
        record("#KEY", kSmcReadBytes, 4),           record("ZZZZ", kSmcKeyInfo),
    };
    // The expected outcome of opening is checked too; otherwise a case meant to exercise calls
    // could pass without having made one.
    struct Case {
        const char* what;
        std::function<bool()> run;  // whether the backend opened
        bool opens;
    };
    const Case cases[] = {
        {"an emulated file answering reads and writes", [&] { return callAll(EmulatedSmc::open(emulated), fanCalls); },
         true},
        {"an emulated file changed between calls",
         [&] {
             auto backend = EmulatedSmc::open(emulated);
             // The first read makes the backend load the file before it changes, so the later
             // calls have to load it again. Its result can be ignored because the last callAll
             // reports a missing backend as well.
             callAll(backend, {record("F0Ac", kSmcReadBytes, 2)});
             TestEnv::writeFile(emulated, "F0Ac fpe2 2 1c2c kfail\n");
             return callAll(backend, fanCalls);
         },
         true},
        {"an emulated file removed while open",
         [&] {
             // Two backends are alive at once, and only one loses its file. The calls on the other
             // show that both kinds of ending release what they hold.
             auto backend = EmulatedSmc::open(SmcFixture::write(SmcFixture::twoFans()));
             const std::string gone = SmcFixture::write(SmcFixture::twoFans());
             auto other = EmulatedSmc::open(gone);
             unlink(gone.c_str());
             return callAll(other, fanCalls) && callAll(backend, fanCalls);
         },
         true},
        {"an emulated file that says it cannot open", [&] { return callAll(EmulatedSmc::open(refusing), {}); }, false},
        {"an emulated file that is no table", [&] { return callAll(EmulatedSmc::open(invalid), {}); }, false},
        {"a folder as the emulated file", [&] { return callAll(EmulatedSmc::open(driver), {}); }, false},
        {"no emulated file", [&] { return callAll(EmulatedSmc::open(invalid + ".missing"), {}); }, false},
        {"the driver's files, a write among them failing",
         [&] { return callAll(AppleSmcDriver::open(driver), fanCalls); }, true},
    };
    for (const Case& c : cases) {
        // The test program has descriptors of its own, so the sets are compared with each other
        // and not with an empty one. Comparing numbers instead of a count also catches a backend
        // that closes a descriptor it does not own.
        const std::set<int> before = TestEnv::openDescriptors();
        EXPECT_EQ(c.run(), c.opens) << c.what;
        // By now the case's backend is destroyed, whether it was a temporary argument or a local
        // of the lambda.
        EXPECT_EQ(TestEnv::openDescriptors(), before) << c.what;
    }
}

}  // namespace
