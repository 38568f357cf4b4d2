/*
 * Checks the memory views by the values they work out, not by painted pixels: the usage bar
 * returns its coloured rectangles for a given area, and the share cell, dot and pill expose their
 * text, colours and sizes. The last test joins the pill to the shared memory monitor.
 */
#include "memory/DotView.h"
#include "memory/ShareBarCell.h"
#include "memory/UsageBarView.h"
#include "ui/Label.h"

#include <gtest/gtest.h>

namespace {

using Part = UsageBarView::Part;

TEST(UsageBarView, NothingButTheCapsuleWithoutATotal)
{
    UsageBarView bar;
    bar.setParts({{5, SystemColor::blue}, {5, SystemColor::gray}});
    EXPECT_TRUE(bar.fills(QRectF(0, 0, 100, 16)).empty());
}

TEST(UsageBarView, PartsSeparatorsAndTheFaintLastPart)
{
    UsageBarView bar;
    bar.setTotal(10);
    // With a total of 10 over 100 points, one unit is 10 points wide: blue takes 0 to 20, purple
    // 20 to 50 and grey 50 to 60.
    bar.setParts({{2, SystemColor::blue}, {0, SystemColor::orange}, {3, SystemColor::purple}, {1, SystemColor::gray}});
    const auto fills = bar.fills(QRectF(0, 0, 100, 16));
    // blue, gap, purple, gap, grey: the empty orange part draws neither colour nor gap.
    ASSERT_EQ(fills.size(), 5u);
    EXPECT_EQ(fills[0].color, SystemColor::blue);
    EXPECT_EQ(fills[0].rect, QRectF(0, 0, 20, 16));
    EXPECT_TRUE(fills[1].separator);
    // The gap lies over the last point of the part before it, so it does not push the next part
    // along.
    EXPECT_EQ(fills[1].rect, QRectF(19, 0, 1, 16));
    EXPECT_EQ(fills[2].color, SystemColor::purple);
    EXPECT_EQ(fills[2].rect, QRectF(20, 0, 30, 16));
    EXPECT_DOUBLE_EQ(fills[2].alpha, 1.0);
    EXPECT_EQ(fills[4].color, SystemColor::gray);
    EXPECT_DOUBLE_EQ(fills[4].alpha, 0.25);
    // Parts short of the total leave the rest of the capsule bare.
    EXPECT_DOUBLE_EQ(fills[4].rect.right(), 60);
}

TEST(UsageBarView, NoGapAfterAPartThatFillsTheBar)
{
    UsageBarView bar;
    bar.setTotal(1);
    // The empty second part keeps orange from being the last one, so it is drawn at full strength.
    bar.setParts({{1, SystemColor::orange}, {0, std::nullopt}});
    const auto fills = bar.fills(QRectF(0, 0, 80, 6));
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_DOUBLE_EQ(fills[0].alpha, 1.0);
}

TEST(ShareBarCell, BarAndPercentage)
{
    ShareBarCell cell;
    // 0.09 % is too small for one decimal, hence the "<0,1 %" text, and the bar is widened to 1 %
    // so that something stays visible.
    cell.set(0.0009, 0);
    EXPECT_EQ(cell.label->text().toStdString(), "<0,1 %");
    ASSERT_EQ(cell.bar->parts().size(), 2u);
    EXPECT_DOUBLE_EQ(cell.bar->parts()[0].value, 0.01);
    EXPECT_EQ(cell.bar->parts()[0].color, SystemColor::blue);
    EXPECT_FALSE(cell.bar->parts()[1].color);  // clear: the capsule shows through
    EXPECT_DOUBLE_EQ(cell.bar->total(), 1.0);

    // The second argument picks the colour: 0 gave blue, 1 gives orange.
    cell.set(0.2, 1);
    EXPECT_EQ(cell.label->text().toStdString(), "20,0 %");
    EXPECT_EQ(cell.bar->parts()[0].color, SystemColor::orange);
    EXPECT_DOUBLE_EQ(cell.bar->parts()[1].value, 0.0);
}

TEST(DotView, TenPointDot)
{
    DotView dot(SystemColor::teal);
    EXPECT_EQ(dot.size(), QSize(10, 10));
    EXPECT_EQ(dot.color(), SystemColor::teal);
}

}  // namespace

#include "app/RootViewController.h"
#include "memory/MemoryMonitor.h"

namespace {

TEST(RamPill, GreyUntilTheMonitorReadsThenThePercentage)
{
    RootViewController root;
    // The view must exist, and the process-wide monitor must not have read yet, for the grey
    // placeholder to show. start() has to deliver a reading before it returns, since the pill is
    // checked right after it.
    root.view();
    EXPECT_EQ(root.ramPill->text().toStdString(), "RAM —");
    EXPECT_EQ(root.ramPill->color(), SystemColor::gray);
    MemoryMonitor::shared().start();
    const std::string text = root.ramPill->text().toStdString();
    // The figure depends on the machine, so only the start and end of the text are compared.
    EXPECT_EQ(text.rfind("RAM ", 0), 0u);
    EXPECT_EQ(text.back(), '%');
    EXPECT_NE(root.ramPill->color(), SystemColor::gray);
}

}  // namespace
