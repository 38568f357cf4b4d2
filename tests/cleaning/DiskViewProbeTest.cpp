// The probe's disk-view and percent commands, run as a user would run them.

#include "TestEnv.h"
#include "platform/FileIO.h"
#include "platform/Json.h"
#include "platform/PathText.h"
#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The probe in a language of its own, with no stored language choice to override it.
Process::Result probe(const std::vector<std::string>& args, const std::string& lang = "pt")
{
    // The first element is the program to run. TIDELARK_PROBE comes from the build, and the
    // caller's arguments follow it in order.
    std::vector<std::string> argv {TIDELARK_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    Process::Options options;
    options.env = {{"TIDELARK_LANG", lang}, {"XDG_CONFIG_HOME", TestEnv::makeFolder("config")}};
    return Process::run(argv, options);
}

std::string field(const JsonValue& v, const char* key)
{
    const JsonValue* f = v.get(key);
    // A key that is absent or holds something other than a string yields a text naming it, so the
    // comparison fails with a readable message and no null pointer is followed.
    return f && f->isString() ? f->stringValue() : "(missing " + std::string(key) + ")";
}

TEST(DiskViewProbe, PercentTextsInTheActiveLanguage)
{
    struct Case {
        const char* lang;
        std::vector<std::string> texts;
    };
    // 0.0004 is 0.04%, which one decimal would round to 0.0%. It shows as below 0.1% so that only
    // a true zero reads as zero. The decimal sign follows the language.
    for (const Case& c : {Case {"pt", {"<0,1%", "80,0%", "0,0%"}}, Case {"en", {"<0.1%", "80.0%", "0.0%"}}}) {
        const auto r = probe({"percent", "0.0004", "0.8", "0"}, c.lang);
        ASSERT_TRUE(r.succeeded()) << r.err;
        const auto json = Json::parse(r.out);
        ASSERT_TRUE(json && json->arrayValue().size() == 3) << r.out;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(field(json->arrayValue()[i], "text"), c.texts[i]) << c.lang;
    }
}

TEST(DiskViewProbe, UsageErrors)
{
    // In turn: no number, a word for a number, no folder, two folders, and an unknown option. No
    // inner list is empty, so args.back() is valid in the message.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>> {
             {"percent"}, {"percent", "oitenta"}, {"disk-view"}, {"disk-view", "/a", "/b"}, {"disk-view", "/x", "--big"}}) {
        const auto r = probe(args);
        EXPECT_EQ(r.exitStatus, 2) << args.back();
        EXPECT_NE(r.err.find("usage: tidelark-probe"), std::string::npos);
        EXPECT_TRUE(r.out.empty());
    }
    // A folder that is no volume's mount point cannot be analysed as a volume.
    const auto r = probe({"disk-view", TestEnv::base(), "--volume"});
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("no volume is mounted at"), std::string::npos) << r.err;
}

TEST(DiskViewProbe, RowsAndStatusOfAFolder)
{
    const std::string root = TestEnv::makeFolder("probe");
    TestEnv::writeFile(root + "/solto.txt", std::string(100, 'x'));
    // The byte E9 alone is not valid UTF-8. The folder exists on disk under that byte.
    TestEnv::writeFile(root + "/caf\xe9/nota.txt", std::string(100, 'y'));
    const auto r = probe({"disk-view", root});
    ASSERT_TRUE(r.succeeded()) << r.err;
    // The real bytes of the name come out as \udcXX, which our strict reader refuses; the rest is read.
    EXPECT_NE(r.out.find("\"path\": \"" + root + "/caf\\udce9\""), std::string::npos) << r.out;
    std::string text = r.out;
    // The escape is six characters of plain text, backslash included. With "?" in its place the
    // parser accepts the output.
    text.replace(text.find("\\udce9"), 6, "?");
    const auto json = Json::parse(text);
    ASSERT_TRUE(json) << r.out;
    EXPECT_NE(field(*json, "status").find(" em 2 arquivos, medidos em "), std::string::npos) << r.out;
    EXPECT_EQ(field(*json, "pathLabel"), root);
    const JsonValue* rows = json->get("rows");
    ASSERT_TRUE(rows && rows->arrayValue().size() == 2) << r.out;
    // Rows are looked up by kind because both are equally large and their order proves nothing.
    // The pointers lead into json, which must outlive the map.
    std::map<std::string, const JsonValue*> byKind;
    for (const JsonValue& row : rows->arrayValue())
        byKind[field(row, "kind")] = &row;
    ASSERT_TRUE(byKind.count("node") && byKind.count("loose")) << r.out;
    const JsonValue& folder = *byKind["node"];
    // The title is for reading, so it carries the replacement character U+FFFD where the path
    // keeps the byte.
    EXPECT_EQ(field(folder, "title"), "caf\xef\xbf\xbd");
    EXPECT_EQ(field(folder, "subtitle"), "1 arquivo");
    EXPECT_EQ(field(folder, "adviceLevel"), "neutral");
    EXPECT_EQ(field(folder, "adviceTitle"), "● Confira antes");
    const JsonValue& loose = *byKind["loose"];
    EXPECT_EQ(field(loose, "title"), "Arquivos soltos nesta pasta");
    EXPECT_EQ(field(loose, "adviceDetail"), "Arquivos direto nesta pasta. Confira um por um antes de apagar.");
    // Sizes count allocated space, not length: each 100-byte file takes 4 KB, so the loose one is
    // half of the total.
    EXPECT_EQ(field(loose, "shareText"), "50,0%");
    EXPECT_EQ(field(loose, "sizeText"), "4 KB");

    // An unreadable folder is a normal answer, unlike the usage errors: the probe succeeds, and
    // the status text carries the failure.
    const auto missing = probe({"disk-view", root + "/nada"}, "en");
    ASSERT_TRUE(missing.succeeded());
    const auto failed = Json::parse(missing.out);
    ASSERT_TRUE(failed);
    EXPECT_EQ(field(*failed, "status"), "Could not read " + root + "/nada.");
    EXPECT_TRUE(failed->get("rows")->arrayValue().empty());
}

}  // namespace
