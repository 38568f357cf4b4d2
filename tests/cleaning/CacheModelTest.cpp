/*
 * Checks how CachesModel turns cache groups into what the pane shows and does: row order, totals,
 * folder lists, the plan of a clean, the question asked before it and the report given after it.
 * The groups are made by hand with invented paths under /h, so nothing has to exist on disk and no
 * application has to run; where the plan needs to know either, the test passes in a function.
 * Group sizes are mostly set directly, while the last test feeds raw measurements through setSizes
 * and reads back the resulting text.
 */
#include "cleaning/CachesModel.h"

#include <gtest/gtest.h>

namespace {

using Paths = std::vector<std::string>;

FoundItemRef item(const std::string& path, std::optional<int64_t> size = std::nullopt)
{
    auto made = std::make_shared<FoundItem>(path, "~/Library/Caches", "X", Confidence::high, true);
    made->setSize(size);
    return made;
}

// The size goes on the group alone; its items have none of their own until a test sets one. Paths
// are built from the name, such as /h/Library/Caches/One/0 for a cache folder and /h/Cookies/Many0
// for a cookie file, and the expectations below depend on these forms.
CacheGroupRef group(const std::string& name, std::optional<int64_t> size, std::vector<std::string> ids = {},
                    size_t items = 1, size_t cookies = 0)
{
    std::vector<FoundItemRef> made, cookieItems;
    for (size_t i = 0; i < items; ++i)
        made.push_back(item("/h/Library/Caches/" + name + "/" + std::to_string(i)));
    for (size_t i = 0; i < cookies; ++i)
        cookieItems.push_back(item("/h/Cookies/" + name + std::to_string(i)));
    auto g = std::make_shared<CacheGroup>(name, std::move(ids), "Navegador", std::move(made), std::move(cookieItems));
    g->size = size;
    return g;
}

Paths names(const std::vector<CacheGroupRef>& groups)
{
    Paths out;
    for (const auto& g : groups)
        out.push_back(g->name);
    return out;
}

TEST(CacheModel, UnmeasuredGroupsStayBelowMeasuredOnesInBothDirections)
{
    // e and F tie at 20, and a and d have no size, so the expectations also fix the order among
    // equals: it is the same whichever way the sizes run.
    const std::vector<CacheGroupRef> groups = {group("a", std::nullopt), group("b", 10), group("c", 30),
                                               group("d", std::nullopt), group("e", 20), group("F", 20)};
    EXPECT_EQ(names(CachesModel::sorted(groups, CachesModel::Sort {"size", false})), (Paths {"c", "e", "F", "b", "a", "d"}));
    EXPECT_EQ(names(CachesModel::sorted(groups, CachesModel::Sort {"size", true})), (Paths {"b", "e", "F", "c", "a", "d"}));
    // Names compare without regard to case: by bytes, F would end this descending list instead of
    // starting it.
    EXPECT_EQ(names(CachesModel::sorted(groups, CachesModel::Sort {"name", false})), (Paths {"F", "e", "d", "c", "b", "a"}));
    EXPECT_EQ(names(CachesModel::sorted(groups, std::nullopt)), names(groups));
}

TEST(CacheModel, TotalsFollowTicksCookieConsentAndPendingSizes)
{
    auto chrome = group("Chrome", 1000, {}, 1, 1);
    chrome->cookieSize = 5000;
    auto slow = group("Slow", std::nullopt);
    slow->selected = false;
    std::vector<CacheGroupRef> groups = {chrome, slow};

    // The header covers both groups, ticked or not, and leaves the cookies out: Chrome's 1000
    // bytes give 1 KB, with an ellipsis because Slow has no size yet. The selection's line covers
    // Chrome alone, so it has no ellipsis.
    auto t = CachesModel::totals(groups, false, true);
    EXPECT_EQ(t.bigLabel, "1 KB…");
    EXPECT_EQ(t.summary, "em 2 itens · calculando tamanhos…");
    EXPECT_EQ(t.totalLabel, "1 item · 1 KB");
    EXPECT_TRUE(t.cleanEnabled);

    // Consent brings in the cookie bytes: 1000 + 5000 reads 6 KB. Ticking Slow afterwards adds the
    // ellipsis but no bytes.
    chrome->includeCookies = true;
    EXPECT_EQ(CachesModel::totals(groups, false, true).totalLabel, "1 item · 6 KB");
    slow->selected = true;
    EXPECT_EQ(CachesModel::totals(groups, false, true).totalLabel, "2 itens · 6 KB…");
    // While busy the header keeps what it shows, and nothing can be cleaned.
    t = CachesModel::totals(groups, true, true);
    EXPECT_FALSE(t.bigLabel);
    EXPECT_FALSE(t.summary);
    EXPECT_FALSE(t.cleanEnabled);

    t = CachesModel::totals({}, false, true);
    EXPECT_EQ(t.bigLabel, "0 KB");
    EXPECT_EQ(t.summary, "Nenhum cache encontrado. 🎉");
    EXPECT_EQ(t.totalLabel, "");
    EXPECT_FALSE(t.cleanEnabled);
    // The last flag separates a scan that found nothing from no scan at all: 0 KB against a dash.
    EXPECT_EQ(CachesModel::totals({}, false, false).bigLabel, "—");
}

TEST(CacheModel, SubtitleAndFolderListShowPathsTheUserRecognises)
{
    auto one = group("One", 1);
    // The folder is /h/Library/Caches/One/0, yet One is missing here: the subtitle joins the
    // item's location label with the last part of its path.
    EXPECT_EQ(CachesModel::subtitle(*one), "~/Library/Caches/0");
    auto cookiesOnly = group("Firefox", 0, {}, 0, 1);
    EXPECT_EQ(CachesModel::subtitle(*cookiesOnly), "Sem cache");
    cookiesOnly->includeCookies = true;
    EXPECT_EQ(CachesModel::subtitle(*cookiesOnly), "Sem cache · + cookies autorizados");

    auto many = group("Many", 1, {}, 35, 12);
    many->items[34]->setSize(2000);
    EXPECT_EQ(CachesModel::subtitle(*many), "35 pastas de cache");
    const std::string text = CachesModel::folderList(*many, "/h");
    // With position 0, rfind can match only at the very start, so this is a starts-with test.
    // Folder 34 is the only one with a size and moves to the top; the unmeasured ones follow from
    // 0 with no size text.
    EXPECT_EQ(text.rfind("• ~/Library/Caches/Many/34 — 2 KB\n• ~/Library/Caches/Many/0\n", 0), 0u) << text;
    // Thirty of the 35 folders are listed, which leaves 5 for the closing line.
    EXPECT_NE(text.find("\n… e mais 5\n\nCookies (não serão limpos sem sua autorização):\n• ~/Cookies/Many0\n"),
              std::string::npos)
        << text;
    // Cache folder 10 is written Many/10, so only a cookie path could contain this text.
    EXPECT_EQ(text.find("Many10"), std::string::npos) << "only ten cookie files are listed";
    // A home folder that is only the beginning of another folder's name is not abbreviated.
    EXPECT_NE(CachesModel::folderList(*one, "/h/Lib").find("• /h/Library/Caches/One/0"), std::string::npos);
}

TEST(CacheModel, AnApplicationIsQuitOnlyForAGroupThatGivesTheCleanSomething)
{
    auto chrome = group("Chrome", 0, {"com.google.Chrome"}, 0, 1);  // cookies only, not authorised
    auto slack = group("Slack", 0, {"com.tinyspeck.slackmacgap"}, 2);
    auto own = group("Own", 0, {"com.velmorcade.tidelark"}, 1);
    auto gone = group("Gone", 0, {"com.gone"}, 1);
    // Every group's applications count as open here, so whatever is missing from the terminate
    // list was left out by the plan itself.
    auto running = [](const CacheGroup& g) { return g.bundleIDs; };
    auto exists = [](const std::string& path) { return path.find("Gone") == std::string::npos; };

    // Slack gives two folders and Own one, hence three items. Chrome has only unauthorised cookies
    // and Gone has no folder left, so neither is quit; com.velmorcade.tidelark has its folder
    // cleaned but stays off the terminate list.
    auto plan = CachesModel::plan({chrome, slack, own, gone}, {chrome, slack, own, gone}, running, exists);
    EXPECT_EQ(plan.terminate, (Paths {"com.tinyspeck.slackmacgap"}));
    EXPECT_EQ(plan.items.size(), 3u);
    EXPECT_FALSE(plan.cookies);
    // The removal gets copies: the pane's own items are never shared with the removal's thread.
    EXPECT_NE(plan.items[0], slack->items[0]);
    EXPECT_EQ(plan.items[0]->path, slack->items[0]->path);

    chrome->includeCookies = true;
    // The second list holds the groups that may be quit. Slack is not in it and stays open,
    // although its two folders are still cleaned along with Chrome's one cookie file.
    plan = CachesModel::plan({chrome, slack}, {chrome}, running, exists);
    EXPECT_EQ(plan.terminate, (Paths {"com.google.Chrome"}));
    EXPECT_TRUE(plan.cookies);
    EXPECT_EQ(plan.items.size(), 3u);
}

TEST(CacheModel, TheReportListsAtMostTenFailures)
{
    RemovalResult result;
    result.trashed = {"/h/a"};
    result.bytes = 2'500'000;
    for (int i = 0; i < 12; ++i)
        result.failed.push_back({"/h/Library/Caches/f" + std::to_string(i), "Protegido"});
    // A failure is shown by the last part of its path. Of f0 to f11 the first ten appear, so f10
    // is the first one missing.
    const std::string text = CachesModel::report(result, false);
    EXPECT_EQ(text.rfind("2.5 MB de cache movidos para o Lixo (1 item).", 0), 0u) << text;
    EXPECT_NE(text.find("\n\nNão removidos:\n• f0 — Protegido\n"), std::string::npos) << text;
    EXPECT_NE(text.find("• f9 — Protegido"), std::string::npos);
    EXPECT_EQ(text.find("f10"), std::string::npos);
    EXPECT_NE(CachesModel::report({}, true).find("de cache e cookies movidos"), std::string::npos);
}

TEST(CacheModel, TheConfirmationNamesOpenAppsAndAuthorisedCookies)
{
    auto chrome = group("Google Chrome", 1000, {}, 1, 1);
    chrome->includeCookies = true;
    auto slack = group("Slack", 2000);
    auto ask = CachesModel::confirmation({chrome, slack}, {slack});
    EXPECT_EQ(ask.title, "Há apps abertos");
    EXPECT_EQ(ask.message.rfind("Slack está aberto. Apagar o cache", 0), 0u) << ask.message;
    EXPECT_NE(ask.message.find("\n\n⚠️ Você autorizou limpar os cookies de: Google Chrome."), std::string::npos);
    // The order counts: the pane's tests answer this sheet by position, 0 to skip open apps and 1
    // to quit them and clean.
    EXPECT_EQ(ask.buttons, (Paths {"Pular apps abertos", "Encerrar e limpar", "Cancelar"}));
    ask = CachesModel::confirmation({chrome, slack}, {});
    // 1000 + 2000 bytes; Chrome's cookies are authorised but were given no size, so they add
    // nothing.
    EXPECT_EQ(ask.title, "Limpar 3 KB de cache e cookies?");
    EXPECT_EQ(ask.message.rfind("2 itens. Tudo vai para o Lixo", 0), 0u);
    EXPECT_EQ(CachesModel::confirmation({slack}, {slack, chrome}).message.rfind("Slack, Google Chrome estão abertos", 0), 0u);
}

}  // namespace

namespace {

// A folder that could not be measured is unknown, not empty: its row never reads "Zero KB".
TEST(CacheModel, SizesThatCouldNotBeMeasuredReadAsUnknownNotZero)
{
    // A negative measurement stands for a size that could not be read; setSizes leaves such an
    // item without a size and counts it in unknownSizes.
    constexpr int64_t unknown = -1;
    const struct {
        const char* what;
        std::vector<int64_t> sizes;
        std::string text;
        int unknownSizes;
    } cases[] = {
        {"all measured", {4000, 0}, "4 KB", 0},
        {"the only folder unreadable", {unknown}, "desconhecido", 1},
        {"one of two unreadable", {unknown, 12000}, "≥ 12 KB", 1},
        {"an unreadable one beside an empty one", {0, unknown}, "desconhecido", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = group("g", std::nullopt, {}, c.sizes.size());
        EXPECT_EQ(CachesModel::sizeText(*g), "…");
        // One unknown folder turns the total into a lower bound: {unknown, 12000} reads "≥ 12 KB".
        // When the known part is 0 such a bound would say nothing, so {0, unknown} reads
        // "desconhecido".
        CachesModel::setSizes(*g, c.sizes, {});
        EXPECT_EQ(CachesModel::sizeText(*g), c.text);
        EXPECT_EQ(g->unknownSizes, c.unknownSizes);
        // Even a group whose folders all failed gets a size, so it no longer counts as waiting to
        // be measured.
        ASSERT_TRUE(g->size);
        for (size_t i = 0; i < c.sizes.size(); ++i)
            EXPECT_EQ(g->items[i]->size(), c.sizes[i] < 0 ? std::nullopt : std::optional<int64_t>(c.sizes[i]));
    }

    // The folder list names the unknown one as such.
    auto g = group("g", std::nullopt, {}, 2);
    // The measured folder is listed first although it is second in the group. A failed measurement
    // is spelled out, unlike an item never measured, which shows its path alone.
    CachesModel::setSizes(*g, {unknown, 2000}, {});
    EXPECT_EQ(CachesModel::folderList(*g, "/h"),
              "• ~/Library/Caches/g/1 — 2 KB\n• ~/Library/Caches/g/0 — desconhecido");
}

}  // namespace
