/*
 * Checks how a fill bar and two cells measure and draw themselves, without an event loop. The bar
 * tests set a fraction or a colour and read back the fill rectangle or a rendered pixel. The cell
 * tests resize a cell, then show it, and only then read the geometry or the lines its label laid
 * out.
 */
#include "cleaning/AdviceCell.h"
#include "cleaning/BarCell.h"
#include "cleaning/BarView.h"
#include "ui/Label.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// The colour drawn at a point of the bar.
QColor pixel(BarView& bar, int x)
{
    QImage image(bar.size(), QImage::Format_ARGB32);
    // A new QImage holds undefined pixels, so it needs a known background before the bar is drawn
    // over it.
    image.fill(Qt::white);
    bar.render(&image);
    return image.pixelColor(x, bar.height() / 2);
}

TEST(BarView, FillFollowsTheFractionWithADotForTinySharesAndNothingAtZero)
{
    struct Case {
        double fraction;
        double fillWidth;
    };
    const Case cases[] = {
        {0.0, 0.0},      // only the track
        {-0.5, 0.0},
        {0.5, 100.0},
        {1.7, 200.0},    // full, never wider
        {0.001, 8.0},    // 0.2 pt would vanish: the fill is a dot as wide as the bar is high
    };
    BarView bar;
    bar.resize(200, 8);
    for (const Case& c : cases) {
        bar.setFraction(c.fraction);
        EXPECT_DOUBLE_EQ(bar.fillRect().width(), c.fillWidth) << c.fraction;
        if (c.fillWidth > 0) {
            EXPECT_EQ(bar.fillRect().height(), 8.0);
            EXPECT_EQ(bar.fillRect().x(), 0.0);
        }
    }
}

TEST(BarView, ChangingTheColourAloneRedrawsInIt)
{
    BarView bar;
    bar.resize(200, 8);
    bar.setFraction(1.0);
    const QColor accent = pixel(bar, 100);
    bar.setColor(SystemColor::red);
    const QColor red = pixel(bar, 100);
    EXPECT_NE(accent, red);
    EXPECT_GT(red.red(), 200);
    EXPECT_LT(red.green(), 100);
    bar.setFraction(0.0);
    const QColor track = pixel(bar, 100);
    EXPECT_GT(track.red(), 200);  // a faint grey on white
    EXPECT_GT(track.green(), 200);
}

TEST(AdviceCell, DetailWrapsAtTheCellWidthLessItsMarginsButNotBelow40)
{
    struct Case {
        int width;
        int wrap;
    };
    // The margins take 21: 100 gives 79 and 330 gives 309. At 50 only 29 would be left, so the
    // floor of 40 applies.
    for (const Case c : {Case {100, 79}, Case {50, 40}, Case {330, 309}}) {
        AdviceCell cell;
        cell.resize(c.width, 48);
        cell.show();  // a hidden widget gets its resize when shown
        EXPECT_EQ(cell.detail->preferredMaxLayoutWidth(), c.wrap) << c.width;
    }
}

TEST(AdviceCell, DetailShowsAtMostTwoLinesTheLastCutAtTheTail)
{
    AdviceCell cell;
    cell.resize(200, 48);
    cell.show();
    cell.detail->setText(QStringLiteral("Programas instalados pelo Terminal (Homebrew, MacPorts). Remova pelo próprio "
                                        "gerenciador. E ainda mais texto para passar de duas linhas."));
    const QStringList lines = cell.detail->shownLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Programas")));
    // A shorter text on the same label must lay out afresh, with no second line or ellipsis left
    // over.
    cell.detail->setText(QStringLiteral("Curto."));
    EXPECT_EQ(cell.detail->shownLines(), QStringList {QStringLiteral("Curto.")});
}

TEST(BarCell, BarAndPercentShareTheWidth)
{
    BarCell cell;
    cell.resize(150, 48);
    cell.show();
    // The bar is centred in height, (48 - 8) / 2 = 20. Across, 4 + 90 + a gap of 8 + 44 + 4 fills
    // the 150. QRect::right() is the last pixel inside, hence the extra 1 below.
    EXPECT_EQ(cell.bar->geometry(), QRect(4, 20, 90, 8));
    EXPECT_EQ(cell.percent->geometry().right(), 150 - 4 - 1);
    EXPECT_EQ(cell.percent->geometry().width(), 44);
}

}  // namespace
