// The probe as a new user meets it: each run is a fresh process with its own environment, so the
// once-per-run decisions (home folder, language, location table) are exercised for real.

#include "platform/Json.h"
#include "TestEnv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using TestEnv::probe;

TEST(Probe, HomeWithTrailingSlashKeepsItsFoldersProtected)
{
    // HOME gets a trailing slash while the arguments have none. Joining that home to "/Library" as
    // it stands would give a double slash, which no longer equals the path asked about.
    const std::string home = TestEnv::home();
    const auto rows = probe({"can-remove", home + "/Library", home + "/Downloads", home + "/Library/Caches",
                             home + "/Library/Caches/x"},
                            {{"HOME", home + "/"}});
    ASSERT_EQ(rows.arrayValue().size(), 4u);
    // Rows follow the order of the arguments. The first three are protected folders themselves;
    // the fourth lies inside Caches and may be removed, so protection of a folder does not extend
    // to its contents there.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(rows.arrayValue()[i].get("reason")->stringValue(), "Pasta do sistema") << i;
    EXPECT_TRUE(rows.arrayValue()[3].get("allowed")->boolValue());
}

TEST(Probe, LanguageDecision)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> env;
        const char* language;
    };
    // The third row shows the order of the choice: "EN" is not accepted because case matters, "fr"
    // in LANGUAGE is passed over, and pt_BR gives "pt" before LANG is considered. The last row
    // shows that the C locale ends in English.
    const Case cases[] = {
        {{{"TIDELARK_LANG", "en"}}, "en"},
        {{{"TIDELARK_LANG", "pt"}, {"LANGUAGE", "en"}}, "pt"},
        {{{"TIDELARK_LANG", "EN"}, {"LANGUAGE", "fr:pt_BR"}, {"LANG", "en_US.UTF-8"}}, "pt"},
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "en_GB.UTF-8"}}, "en"},
        {{{"LANGUAGE", ""}, {"LC_ALL", "C"}, {"LC_MESSAGES", ""}, {"LANG", "C"}}, "en"},
    };
    for (const auto& c : cases) {
        auto env = c.env;
        // Variables a case leaves out are set to empty, so the language of the session running the
        // tests cannot decide the result.
        for (const char* var : {"TIDELARK_LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            bool given = false;
            for (const auto& [k, v] : env)
                given = given || k == var;
            if (!given)
                env.emplace_back(var, "");
        }
        EXPECT_EQ(probe({"language"}, env).get("language")->stringValue(), c.language);
    }
}

TEST(Probe, StoredLanguageWinsAndEnglishTextsAreShown)
{
    const std::string config = TestEnv::makeFolder("config");
    TestEnv::writeFile(config + "/tidelark/com.velmorcade.tidelark.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>appLanguage</key>"
                       "<string>en</string></dict></plist>");
    // The stored setting says English and the variable Portuguese, so an English answer proves
    // that the setting comes first.
    const std::vector<std::pair<std::string, std::string>> env = {{"XDG_CONFIG_HOME", config}, {"TIDELARK_LANG", "pt"}};
    auto text = probe({"text", "Desinstalar apps"}, env);
    EXPECT_EQ(text.get("language")->stringValue(), "en");
    EXPECT_EQ(text.get("text")->stringValue(), "Uninstall apps");
    // A text without a translation comes back unchanged, even in English.
    EXPECT_EQ(probe({"text", "Chave que não existe"}, env).get("text")->stringValue(), "Chave que não existe");
    auto number = probe({"number", "--decimals", "2", "1234.567"}, env);
    EXPECT_EQ(number.arrayValue()[0].get("text")->stringValue(), "1,234.57");
    // Without that settings folder the variable decides. The argument keeps its decimal point;
    // only the output changes, from 1,234.57 to 1.234,57.
    auto pt = probe({"number", "--decimals", "2", "1234.567"}, {{"TIDELARK_LANG", "pt"}});
    EXPECT_EQ(pt.arrayValue()[0].get("text")->stringValue(), "1.234,57");
}

TEST(Probe, LocationRowsFollowThePerUserFolders)
{
    // The counts are exact, so a location added to or taken from the table changes all three
    // expectations.
    EXPECT_EQ(probe({"locations"}).arrayValue().size(), 46u);
    const std::string open = TestEnv::makeFolder("open-tmp");
    chmod(open.c_str(), 0777);
    // A temporary folder that everyone may write to loses its row, 46 to 45; a cache folder this
    // test never creates costs one more, leaving 44.
    EXPECT_EQ(probe({"locations"}, {{"TMPDIR", open}}).arrayValue().size(), 45u);
    EXPECT_EQ(probe({"locations"}, {{"TMPDIR", open}, {"XDG_CACHE_HOME", TestEnv::base() + "/no-cache"}})
                  .arrayValue()
                  .size(),
              44u);
}

TEST(Probe, UsageErrorsExitWithTwo)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>> {{"no-such-command"}, {"can-remove"}, {"format-bytes", "12x"},
                                                {"number", "--decimals"}, {"number", "nan"}, {"text"}}) {
        // The third argument is the exit status expected of the run. The cases cover an unknown
        // command, missing operands, trailing letters after a number, an option without its value,
        // and "nan".
        probe(args, {}, 2);
    }
    // Zero is a valid size, and units step by 1000, so 1000 bytes read as 1 KB.
    EXPECT_EQ(probe({"format-bytes", "0", "1000"}).arrayValue()[1].get("text")->stringValue(), "1 KB");
}

}  // namespace

namespace {

TEST(Probe, OrphansScanAndSearch)
{
    const std::string home = TestEnv::home();
    // Two leftovers of the same absent app: one named by its identifier, one by its plain name.
    // The plain scan is expected to report only the first, and the exact counts need a home
    // without other leftovers.
    TestEnv::writeFile(home + "/Library/Preferences/com.gone.tool.plist", std::string(5000, 'x'));
    TestEnv::writeFile(home + "/Library/Caches/Gone Tool/cache.db", "x");
    auto scan = probe({"orphans"});
    ASSERT_EQ(scan.get("items")->arrayValue().size(), 1u);
    const JsonValue& item = scan.get("items")->arrayValue()[0];
    EXPECT_EQ(item.get("path")->stringValue(), home + "/Library/Preferences/com.gone.tool.plist");
    EXPECT_EQ(item.get("confidence")->stringValue(), "medium");
    EXPECT_FALSE(item.get("selected")->boolValue());
    EXPECT_GT(item.get("size")->numberValue(), 0);
    EXPECT_EQ(probe({"orphans"}, {{"TIDELARK_LANG", "en"}}).get("items")->arrayValue()[0].get("reasonText")->stringValue(),
              "App com.gone.tool not found");

    // The spaces around the term are dropped before it is recognised as an identifier.
    auto byID = probe({"orphans", "--term", " com.gone.tool "});
    EXPECT_EQ(byID.get("searchedBy")->stringValue(), "id");
    ASSERT_EQ(byID.get("items")->arrayValue().size(), 1u);
    EXPECT_FALSE(byID.get("items")->arrayValue()[0].get("selected")->boolValue());
    auto byName = probe({"orphans", "--term", "Gone Tool"});
    EXPECT_EQ(byName.get("searchedBy")->stringValue(), "name");
    // The name search finds the cache folder but not the preferences file, whose name has a dot
    // where the term has a space.
    ASSERT_EQ(byName.get("items")->arrayValue().size(), 1u);
    EXPECT_EQ(byName.get("items")->arrayValue()[0].get("path")->stringValue(), home + "/Library/Caches/Gone Tool");
    // A two-letter term is refused as a usage error instead of being searched for.
    probe({"orphans", "--term", "ab"}, {}, 2);
}

}  // namespace
