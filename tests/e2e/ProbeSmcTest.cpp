/*
 * Runs the probe program on emulator files written by SmcFixture and compares the JSON it prints.
 * The helper passes the file's path in the environment and expects exit status 0, so the usage
 * test starts the program directly.
 */
#include "SmcFixture.h"
#include "platform/Json.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

namespace {

// A bad exit status is recorded but does not stop the test, and output that is not JSON becomes a
// default value. Callers therefore assert that "keys" exists before following it.
JsonValue probe(const std::vector<std::string>& args, const std::string& smcFile)
{
    std::vector<std::string> argv = {TIDELARK_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options o;
    o.env = {{"TIDELARK_SMC_EMULATOR", smcFile}};
    const auto r = Process::run(argv, o);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    return Json::parse(r.out).value_or(JsonValue());
}

}  // namespace

TEST(ProbeSmc, ListsEveryKeyByIndex)
{
    const JsonValue out = probe({"smc-keys"}, SmcFixture::write(SmcFixture::twoFans()));
    ASSERT_TRUE(out.get("keys"));
    EXPECT_EQ(out.get("count")->numberValue(), 8);
    const auto& keys = out.get("keys")->arrayValue();
    ASSERT_EQ(keys.size(), 8u);
    // The type is always four characters wide, hence the space after "ui8".
    EXPECT_EQ(keys[0].dump(), R"({"index":0,"key":"FNum","type":"ui8 ","size":1,"bytes":"02"})");
    EXPECT_EQ(keys[7].get("key")->stringValue(), "TC0P");
}

TEST(ProbeSmc, ReadsNamedKeys)
{
    const JsonValue out = probe({"smc-read", "F1Mx", "NOPE"}, SmcFixture::write(SmcFixture::twoFans()));
    ASSERT_TRUE(out.get("keys"));
    const auto& keys = out.get("keys")->arrayValue();
    ASSERT_EQ(keys.size(), 2u);
    // An fpe2 value has two fraction bits: 0x6134 is 24884, and a quarter of that is 6221.
    EXPECT_EQ(keys[0].dump(), R"({"key":"F1Mx","found":true,"type":"fpe2","size":2,"bytes":"6134","value":6221})");
    // An unknown key gets a row of its own, not a failed run.
    EXPECT_EQ(keys[1].dump(), R"({"key":"NOPE","found":false})");
}

TEST(ProbeSmc, SaysWhyAnEmulatedFileCannotBeOpened)
{
    // The second line declares two bytes, which need four digits, but gives three. Lines are
    // counted from 1, and the failure is reported in the JSON with status 0.
    const JsonValue out = probe({"smc-keys"}, SmcFixture::write({"FNum ui8_ 1 02", "F0Mn fpe2 2 1c2"}));
    EXPECT_EQ(out.dump(), R"({"open":false,"error":"line 2: the value must be SIZE bytes written as hexadecimal digits"})");
}

TEST(ProbeSmc, UsageErrors)
{
    // A missing key, a key longer than four characters, and an argument to a command that takes
    // none.
    for (const std::vector<std::string>& args : {std::vector<std::string> {"smc-read"},
                                                   std::vector<std::string> {"smc-read", "TOOLONG"},
                                                   std::vector<std::string> {"smc-keys", "x"}}) {
        std::vector<std::string> argv = {TIDELARK_PROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        EXPECT_EQ(Process::run(argv).exitStatus, 2) << args.back();
    }
}
