// Starts the real program in its screenshot mode on Qt's offscreen platform.

#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/Process.h"

#include <chrono>
#include <set>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

Process::Result runTidelark(const std::vector<std::string>& args, std::vector<std::pair<std::string, std::string>> env,
                            std::chrono::milliseconds timeout = 60s)
{
    std::vector<std::string> argv {TestEnv::binaryFolder() + "/Tidelark"};
    argv.insert(argv.end(), args.begin(), args.end());
    // Lets the program run without a display. It is added here so that no caller can forget it.
    env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    Process::Options options;
    options.env = std::move(env);
    options.timeout = timeout;
    return Process::run(argv, options);
}

uint32_t bigEndian(const std::string& bytes, size_t at)
{
    // Each char passes through uint8_t first: where char is signed, a byte such as 89 would widen
    // to FFFFFF89 and overwrite the higher bytes. The bytes 00 00 04 60 give 1120. The caller
    // ensures that four bytes exist from `at`.
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16)
        | (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

TEST(Capture, WritesTheWindowAsPNGInBothLanguages)
{
    for (const char* lang : {"pt", "en"}) {
        const std::string path = TestEnv::makeFolder(std::string("shot-") + lang) + "/out.png";
        const auto result = runTidelark({"--capture", path},
                                        {{"TIDELARK_LANG", lang}, {"TIDELARK_CAPTURE_DELAY", "0.2"}});
        ASSERT_TRUE(result.started);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out, "salvou " + path + "\n");
        const auto png = FileIO::readFile(path);
        ASSERT_TRUE(png) << lang;
        // The reads below reach offset 23. A PNG has an 8-byte signature, then a chunk length, the
        // type at 12, the width at 16 and the height at 20.
        ASSERT_GT(png->size(), 24u);
        EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_EQ(png->substr(12, 4), "IHDR");
        // The whole window: 1120 wide, the 720 of content plus the menu bar.
        EXPECT_EQ(bigEndian(*png, 16), 1120u) << lang;
        // A range, because the menu bar's height depends on style and font.
        EXPECT_GE(bigEndian(*png, 20), 720u) << lang;
        EXPECT_LE(bigEndian(*png, 20), 800u) << lang;
    }
}

TEST(Capture, AFileThatCannotBeWrittenIsAnErrorNotASave)
{
    const std::string folder = TestEnv::makeFolder("shot-fail");
    const std::string paths[] = {
        folder + "/missing/out.png",  // no such folder
        folder,                       // a folder in the way
    };
    for (const std::string& path : paths) {
        const auto result = runTidelark({"--capture", path}, {{"TIDELARK_CAPTURE_DELAY", "0"}});
        ASSERT_TRUE(result.started);
        EXPECT_NE(result.exitStatus, 0) << path;
        // A failed capture must not print the success line, since that line is how a caller learns
        // the file was saved.
        EXPECT_EQ(result.out.find("salvou"), std::string::npos) << result.out;
        EXPECT_NE(result.err.find("capture failed"), std::string::npos) << result.err;
    }
    // The program must not have created the missing folder to get its file written.
    EXPECT_FALSE(FileIO::readFile(folder + "/missing/out.png"));
}

TEST(Capture, AFolderThatCannotTakeTheFileFailsBeforeTheDelay)
{
    const std::string folder = TestEnv::makeFolder("shot-early");
    const std::string paths[] = {folder + "/missing/out.png", folder};
    for (const std::string& path : paths) {
        // An hour's delay: only a check made before it lets the program end within the test's time.
        const auto result = runTidelark({"--capture", path}, {{"TIDELARK_CAPTURE_DELAY", "3600"}}, 60s);
        ASSERT_TRUE(result.started);
        // This is the check of the order: a program that slept first would be stopped after 60
        // seconds and count as timed out.
        EXPECT_FALSE(result.timedOut) << path;
        EXPECT_EQ(result.exitStatus, 1) << path;
        EXPECT_NE(result.err.find("capture failed: cannot write " + path), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// The automatic screenshot name of scripts/run, from scripts/lib.sh.
std::string newShot(const std::string& folder)
{
    // With bash -c the first argument after the script becomes $0, here the library's path, and
    // the next $1, the folder. Passed this way, neither needs quoting inside the script.
    const auto result = Process::run({"bash", "-c", "source \"$0\" && tidelark_new_shot \"$1\" 20261217-101500",
                                      std::string(TIDELARK_SOURCE_DIR) + "/scripts/lib.sh", folder});
    EXPECT_TRUE(result.succeeded()) << result.err;
    // Drops the newline that ends the output. Empty output is handled apart, because size() - 1
    // would wrap around.
    return result.out.empty() ? "" : result.out.substr(0, result.out.size() - 1);
}

TEST(Capture, AutomaticNamesNeverReplaceAnExistingFile)
{
    const std::string folder = TestEnv::makeFolder("auto-shots");
    std::set<std::string> names;
    // Every call in the same second: the same time stamp each time.
    for (int i = 0; i < 4; ++i) {
        const std::string path = newShot(folder);
        ASSERT_EQ(path.rfind(folder + "/tidelark-20261217-101500", 0), 0u) << path;
        EXPECT_TRUE(path.ends_with(".png")) << path;
        EXPECT_TRUE(names.insert(path).second) << "handed out twice: " << path;
        // The file must already exist when the name is handed out. That reservation is what makes
        // the next call, with the same stamp, choose another name.
        ASSERT_TRUE(FileIO::readFile(path)) << "not reserved: " << path;
        // Gives the reserved file contents, so that a later call which emptied or replaced it
        // would show in the loop below.
        TestEnv::writeFile(path, "an earlier screenshot");
    }
    for (const std::string& path : names)
        EXPECT_EQ(FileIO::readFile(path), std::optional<std::string>("an earlier screenshot"));
}

TEST(Capture, CaptureAsTheLastArgumentRunsNormally)
{
    // Nothing to capture: the application keeps running until it is stopped.
    const auto result = runTidelark({"--capture"}, {{"TIDELARK_CAPTURE_DELAY", "0"}}, 1500ms);
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.out, "");
}

}  // namespace
