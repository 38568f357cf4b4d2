/*
 * Checks the texts, colours and row choices of the memory tab without creating a window. Each test
 * passes snapshots or consumer rows to static functions of MemoryTabModel and compares the plain
 * values that come back, so no state is carried from one test to the next. Most expected texts are
 * Portuguese with a decimal comma. The last two tests cover the comparisons that decide what has
 * to be redrawn: rowLooks and barSteps reduce the data to what is visible, and equal results mean
 * that nothing needs drawing.
 */
#include "memory/MemoryTabModel.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

constexpr uint64_t GB = 1024ull * 1024 * 1024;

// All used memory goes into app, so used() equals app and free() is the rest of the 16 GB. A
// fraction of 0.5 therefore gives 8 GB used and 8 GB free, the numbers the header and purge tests
// expect.
MemorySnapshot reading(double usedFraction, int level, uint64_t swap = 0)
{
    MemorySnapshot s;
    s.total = 16 * GB;
    s.app = static_cast<uint64_t>(usedFraction * static_cast<double>(s.total));
    s.pressureLevel = level;
    s.swapUsed = swap;
    return s;
}

TEST(MemoryTabModel, RamPill)
{
    const struct {
        std::optional<MemorySnapshot> reading;
        const char* text;
        const char* color;
    } cases[] = {
        {std::nullopt, "RAM —", "systemGrayColor"},
        {reading(0.625, 1), "RAM 62%", "systemGreenColor"},  // 62.5 rounds half to even
        {reading(0.75, 1), "RAM 75%", "systemYellowColor"},
        {reading(0.9, 1), "RAM 90%", "systemOrangeColor"},
        {reading(0.2, 2), "RAM 20%", "systemOrangeColor"},  // pressure outranks the fraction
        {reading(0.2, 4), "RAM 20%", "systemRedColor"},
    };
    for (const auto& c : cases) {
        const auto pill = MemoryTabModel::ramPill(c.reading);
        EXPECT_EQ(pill.text, c.text);
        EXPECT_EQ(pill.colorName, c.color) << c.text;
    }
}

TEST(MemoryTabModel, MemoryColourThresholds)
{
    // Both limits belong to the upper colour: 0.7 is already yellow and 0.85 already orange. NaN
    // compares false with any limit and is expected to end in the last colour, orange.
    const std::pair<double, std::string_view> cases[] = {
        {0, "systemGreenColor"},        {0.6999, "systemGreenColor"},  {0.7, "systemYellowColor"},
        {0.8499, "systemYellowColor"},  {0.85, "systemOrangeColor"},   {1, "systemOrangeColor"},
        {std::nan(""), "systemOrangeColor"},
    };
    for (const auto& [fraction, color] : cases)
        EXPECT_EQ(MemoryTabModel::memoryColorName(fraction), color) << fraction;
}

TEST(MemoryTabModel, ShareCells)
{
    // The colour follows the exact fraction and not the rounded text: 0.0499 and 0.05 both read
    // 5,0 %, but only the second is yellow. The coloured part has a floor of 0.01 while the rest
    // is still 1 - relative, so a relative size of 0 gives 0.01 and 1, and the two parts need not
    // add up to 1.
    const struct {
        double fraction;
        double relative;
        const char* color;
        double colored;
        double rest;
        const char* text;
    } cases[] = {
        {0.15, 1, "systemOrangeColor", 1, 0, "15,0 %"},
        {0.05, 0.5, "systemYellowColor", 0.5, 0.5, "5,0 %"},
        {0.0499, 0.2, "systemBlueColor", 0.2, 0.8, "5,0 %"},
        {0.001, 0, "systemBlueColor", 0.01, 1, "0,1 %"},     // a sliver of 1 % even for nothing
        {0.0009, 0.004, "systemBlueColor", 0.01, 0.996, "<0,1 %"},
        {0.125, 0.3, "systemYellowColor", 0.3, 0.7, "12,5 %"},
    };
    for (const auto& c : cases) {
        const auto s = MemoryTabModel::share(c.fraction, c.relative);
        EXPECT_EQ(s.colorName, c.color) << c.fraction;
        EXPECT_DOUBLE_EQ(s.colored, c.colored) << c.fraction;
        EXPECT_DOUBLE_EQ(s.rest, c.rest) << c.fraction;
        EXPECT_EQ(s.text, c.text) << c.fraction;
    }
    // Before the first reading the total is 0: every row shows the "<" form in blue.
    MemoryConsumer row("k", "n", std::nullopt, false);
    // The bar is measured against the largest row and not against the total, so 5 GB of 10 GB
    // still fills half of it while the total is 0.
    row.bytes = 5 * GB;
    const auto s = MemoryTabModel::share(row, 0, 10 * GB);
    EXPECT_EQ(s.text, "<0,1 %");
    EXPECT_EQ(s.colorName, "systemBlueColor");
    EXPECT_DOUBLE_EQ(s.colored, 0.5);
}

TEST(MemoryTabModel, SubtitlesAndToolTips)
{
    MemoryConsumer app("/A.app", "A", "/A.app", true);
    // The number of pids picks the wording: a single one gives the singular, and several add the
    // note about helper processes.
    app.pids = {3};
    EXPECT_EQ(MemoryTabModel::subtitle(app), "1 processo");
    app.pids = {3, 4, 5};
    EXPECT_EQ(MemoryTabModel::subtitle(app), "3 processos (app + auxiliares)");
    EXPECT_EQ(MemoryTabModel::toolTip(app), "/A.app");

    MemoryConsumer process("pid:12", "x", "/usr/bin/x", false);
    process.pids = {12};
    EXPECT_EQ(MemoryTabModel::subtitle(process), "PID 12 · /usr/bin/x");
    process.estimated = true;
    EXPECT_EQ(MemoryTabModel::subtitle(process), "PID 12 · /usr/bin/x · estimado");
    EXPECT_EQ(MemoryTabModel::toolTip(process), "Processo do sistema: o macOS só permite ler a memória residente, que "
                                                "pode incluir memória compartilhada.");

    // With neither a path nor pids the subtitle is just the PID, with no separator after it, and
    // there is no tooltip.
    MemoryConsumer bare("pid:0", "y", std::nullopt, false);
    EXPECT_EQ(MemoryTabModel::subtitle(bare), "PID 0");
    EXPECT_FALSE(MemoryTabModel::toolTip(bare));
}

// Each row has two pids, i and i + 1000, so the process count differs from the row count: 250 rows
// make 500 processes.
std::vector<MemoryConsumer> rows(int count)
{
    std::vector<MemoryConsumer> out;
    for (int i = 0; i < count; ++i) {
        MemoryConsumer row("k" + std::to_string(i), "n", std::nullopt, false);
        row.pids = {i, i + 1000};
        out.push_back(std::move(row));
    }
    return out;
}

TEST(MemoryTabModel, ListingShows200AndCountsEveryProcess)
{
    // The list is cut to 200 rows but the status counts the processes of all 250. Index 150 lies
    // within the cut, so the selection survives.
    const auto l = MemoryTabModel::listing(rows(250), std::string("k150"));
    EXPECT_EQ(l.shown.size(), 200u);
    EXPECT_EQ(l.processes, 500);
    EXPECT_EQ(l.status, "500 processos · atualiza a cada 3 s");
    EXPECT_EQ(l.select, 150u);

    // The selection follows its key to a new position, and goes when the key is gone.
    auto moved = rows(5);
    // Reversed, the keys run k4, k3, k2, k1, k0, which puts k1 at index 3.
    std::reverse(moved.begin(), moved.end());
    EXPECT_EQ(MemoryTabModel::listing(moved, std::string("k1")).select, 3u);
    EXPECT_FALSE(MemoryTabModel::listing(rows(250), std::string("k220")).select);  // past the 200 shown
    EXPECT_FALSE(MemoryTabModel::listing(rows(3), std::string("gone")).select);
}

TEST(MemoryTabModel, HeaderTexts)
{
    // Level 3 takes the normal advice, as it does in the snapshot's own texts. Any swap above zero
    // adds the remark about insufficient RAM.
    const struct {
        int level;
        uint64_t swap;
        const char* advice;
        const char* swapText;
    } cases[] = {
        {1, 0, "Tudo certo: o macOS usa a RAM livre para deixar o Mac mais rápido.", "Swap em uso: nenhum"},
        {2, GB, "A RAM está apertada: feche os apps que não está usando.",
         "Swap em uso: 1 GB (RAM insuficiente em algum momento)"},
        {4, 0, "A RAM acabou: feche apps agora para o Mac não travar.", "Swap em uso: nenhum"},
        {3, 0, "Tudo certo: o macOS usa a RAM livre para deixar o Mac mais rápido.", "Swap em uso: nenhum"},
    };
    for (const auto& c : cases) {
        const auto h = MemoryTabModel::header(reading(0.5, c.level, c.swap));
        EXPECT_EQ(h.advice, c.advice) << c.level;
        EXPECT_EQ(h.swap, c.swapText) << c.level;
        EXPECT_EQ(h.detail, "de 16 GB · 50 % da RAM");
        EXPECT_EQ(h.big, "8 GB");
        EXPECT_EQ(h.legendValues[0], "8 GB");
        EXPECT_EQ(h.legendValues[4], "8 GB");  // free
    }
}

TEST(MemoryTabModel, MissingReadingClearsTheValues)
{
    const auto h = MemoryTabModel::missingHeader();
    EXPECT_EQ(h.big, "—");
    EXPECT_EQ(h.pressureText, "Indisponível");
    EXPECT_EQ(h.pressureColor, "systemGrayColor");
    EXPECT_TRUE(h.detail.empty() && h.advice.empty() && h.swap.empty());
    for (const auto& v : h.legendValues)
        EXPECT_EQ(v, "—");
}

TEST(MemoryTabModel, PurgeReport)
{
    MemorySnapshot before = reading(0.5, 1);
    MemorySnapshot after = before;
    // One GB less in app is one GB more free, so free memory goes from 8 GB to 9 GB.
    after.app -= GB;
    EXPECT_EQ(MemoryTabModel::purgeReport(before, after),
              "Memória livre antes: 8 GB\nMemória livre agora: 9 GB (1 GB a mais)");
    // A failed after-reading reports the same free memory twice and nothing gained.
    EXPECT_EQ(MemoryTabModel::purgeReport(before, std::nullopt),
              "Memória livre antes: 8 GB\nMemória livre agora: 8 GB (Zero KB a mais)");
    // Less free afterwards gains nothing rather than wrapping.
    EXPECT_EQ(MemoryTabModel::purgeReport(after, before),
              "Memória livre antes: 9 GB\nMemória livre agora: 8 GB (Zero KB a mais)");
}

}  // namespace

namespace {

// The name and path come from the key and the pid is fixed, so two rows with the same key can
// differ only in their size.
MemoryConsumer consumer(const std::string& key, uint64_t bytes)
{
    MemoryConsumer c(key, key, "/usr/bin/" + key, false);
    c.bytes = bytes;
    c.pids = {1};
    return c;
}

using Cells = std::vector<std::pair<size_t, int>>;

TEST(MemoryTabModel, ARefreshRedrawsOnlyTheCellsWhosePictureChanged)
{
    const uint64_t MB = 1024 * 1024;
    const std::vector<MemoryConsumer> before = {consumer("a", 800 * MB), consumer("b", 400 * MB),
                                                consumer("c", 200 * MB)};
    // A cell is a pair of row and column: column 0 names the row, 1 holds the share and its bar, 2
    // the size. When the largest row grows from 800 to 1600 MB, b drops from 0.5 to 0.25 of it, so
    // its bar changes though its size does not. After a swap all three cells of both rows are
    // redrawn, even at row 1, which still shows 400 MB. With a different number of rows there is
    // no cell list at all, only nullopt.
    const struct {
        const char* what;
        std::vector<MemoryConsumer> after;
        std::optional<Cells> cells;
    } cases[] = {
        {"nothing changed", before, Cells {}},
        {"a few bytes more: the same texts and bar",
         {consumer("a", 800 * MB + 10), consumer("b", 400 * MB), consumer("c", 200 * MB)}, Cells {}},
        {"one row's size text changed", {consumer("a", 800 * MB), consumer("b", 400 * MB), consumer("c", 150 * MB)},
         Cells {{2, 1}, {2, 2}}},
        {"the largest row grew: every bar is measured against it",
         {consumer("a", 1600 * MB), consumer("b", 400 * MB), consumer("c", 200 * MB)},
         Cells {{0, 1}, {0, 2}, {1, 1}, {2, 1}}},
        {"two rows traded places", {consumer("a", 800 * MB), consumer("c", 400 * MB), consumer("b", 200 * MB)},
         Cells {{1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}},
        {"a row more: the list is made again",
         {consumer("a", 800 * MB), consumer("b", 400 * MB), consumer("c", 200 * MB), consumer("d", MB)}, std::nullopt},
    };
    // The looks taken before the refresh are computed once and compared with every case, so the
    // cases do not build on each other.
    const auto looksBefore = MemoryTabModel::rowLooks(before, 16 * GB);
    for (const auto& c : cases)
        EXPECT_EQ(MemoryTabModel::changedCells(looksBefore, MemoryTabModel::rowLooks(c.after, 16 * GB)), c.cells)
            << c.what;
}

TEST(MemoryTabModel, TheUsageBarIsRedrawnOnlyForAVisibleChange)
{
    MemorySnapshot s = reading(0.5, 1);
    // Five steps, one for each part of the bar. They are coarse: 1 MB of 16 GB leaves them equal,
    // while 1 GB more, a sixteenth of the bar, changes them.
    const auto steps = MemoryTabModel::barSteps(s);
    ASSERT_EQ(steps.size(), 5u);
    s.app += 1024 * 1024;  // 1 MB of 16 GB: no visible change
    EXPECT_EQ(MemoryTabModel::barSteps(s), steps);
    s.app += GB;
    EXPECT_NE(MemoryTabModel::barSteps(s), steps);
    EXPECT_TRUE(MemoryTabModel::barSteps(std::nullopt).empty());
}

}  // namespace
