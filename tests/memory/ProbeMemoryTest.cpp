// The memory commands of the probe, run as a new user would run them.

#include "CachedFile.h"
#include "Fixtures.h"
#include "TestEnv.h"
#include "platform/Json.h"
#include "platform/PageCache.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using TestEnv::probe;

// A missing field fails the test through EXPECT_NE but yields -1 instead of dereferencing null, so
// the remaining checks still run and report.
double number(const JsonValue& v, const char* key)
{
    const JsonValue* field = v.get(key);
    EXPECT_NE(field, nullptr) << key;
    return field ? field->numberValue() : -1;
}

TEST(ProbeMemory, Reading)
{
    const JsonValue m = probe({"memory"});
    const double total = number(m, "total");
    EXPECT_GT(total, 0);
    // The five parts need not fill the total, as some memory may belong to none of them, but they
    // must not pass it, which a page counted twice could cause.
    const double parts = number(m, "app") + number(m, "wired") + number(m, "compressed") + number(m, "cached")
        + number(m, "free");
    EXPECT_LE(parts, total);
    // Exact equality works for doubles here as long as the figures are whole numbers whose sums
    // stay below 2^53.
    EXPECT_EQ(number(m, "used"), number(m, "app") + number(m, "wired") + number(m, "compressed"));
    const std::string color = m.get("pressureColor")->stringValue();
    const std::string text = m.get("pressureText")->stringValue();
    const int level = static_cast<int>(number(m, "pressureLevel"));
    // Level, text and color are checked as one set, so a right text with the color of another
    // level fails. Level 3 is not a valid answer.
    EXPECT_TRUE((level == 1 && text == "Pressão normal" && color == "systemGreenColor")
                || (level == 2 && text == "Pressão em alerta" && color == "systemOrangeColor")
                || (level == 4 && text == "Pressão crítica" && color == "systemRedColor"))
        << level << " " << text << " " << color;
    probe({"memory", "extra"}, {}, 2);
}

TEST(ProbeMemory, Consumers)
{
    const std::string apps = TestEnv::makeFolder("Applications");
    const pid_t app = Fixtures::startApp(apps, "Quitter.app", "com.example.quitter", "tidelark-test-quits");
    ASSERT_GT(app, 0);

    const JsonValue byApp = probe({"memory-consumers"});
    const JsonValue* mine = nullptr;
    for (const JsonValue& row : byApp.arrayValue())
        if (row.get("key")->stringValue() == apps + "/Quitter.app")
            mine = &row;
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->get("isApp")->boolValue());
    EXPECT_EQ(mine->get("name")->stringValue(), "Quitter");
    EXPECT_EQ(mine->get("pids")->arrayValue().size(), 1u);
    EXPECT_EQ(mine->get("whyCannotQuit")->type(), JsonValue::Type::Null);

    const JsonValue byProcess = probe({"memory-consumers", "--by-process"});
    bool sawApp = false;
    for (const JsonValue& row : byProcess.arrayValue()) {
        // By process, even the process of an application has isApp false; the row of the app
        // started above still shows the bundle as its path.
        EXPECT_FALSE(row.get("isApp")->boolValue());
        if (row.get("key")->stringValue() == "pid:" + std::to_string(app)) {
            sawApp = true;
            EXPECT_EQ(row.get("name")->stringValue(), "Quitter");
            EXPECT_EQ(row.get("path")->stringValue(), apps + "/Quitter.app");
        }
        // PID 1 is never offered for quitting, root or not.
        if (row.get("key")->stringValue() == "pid:1") {
            EXPECT_TRUE(row.get("whyCannotQuit")->isString());
        }
    }
    // Without this flag the checks inside the loop would pass unnoticed if the app had no row at
    // all.
    EXPECT_TRUE(sawApp);
    probe({"memory-consumers", "--bogus"}, {}, 2);
    kill(app, SIGKILL);
    Fixtures::waitForSignal(app, 5000);
}

TEST(ProbeMemory, PurgeAsRoot)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the prompt cannot be answered here";
    // On a memory file system such as tmpfs the page cache is the file's only home, so a purge
    // cannot drop its pages and the residency check is left out.
    const bool onDisk = !CachedFile::onMemoryFileSystem(TestEnv::base());
    const std::string file = CachedFile::make();
    const JsonValue out = probe({"purge"});
    EXPECT_TRUE(out.get("success")->boolValue());
    EXPECT_FALSE(out.get("cancelled")->boolValue());
    EXPECT_EQ(out.get("message")->type(), JsonValue::Type::Null);
    if (onDisk) {
        EXPECT_EQ(PageCache::residency(file)->resident, 0u);  // the file read before is no longer held
    }
}

}  // namespace
