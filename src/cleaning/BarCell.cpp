#include "cleaning/BarCell.h"

#include "cleaning/BarView.h"
#include "ui/Label.h"
#include "ui/UI.h"

#include <QResizeEvent>
#include <algorithm>

namespace {

constexpr int kBarHeight = 8;
constexpr int kPercentWidth = 44;

}  // namespace

BarCell::BarCell(QWidget* parent) : QWidget(parent), bar(new BarView(this)), percent(new Label({}, this))
{
    percent->setFont(UI::font(11));
    percent->setTextColor(SystemColor::secondaryLabel);
    percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void BarCell::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Bar 4 pt in from the leading edge, the percentage 8 pt after it and 4 pt in from the trailing edge.
    const int w = width();
    const int h = height();
    const int percentX = w - 4 - kPercentWidth;
    bar->setGeometry(4, (h - kBarHeight) / 2, std::max(0, percentX - 8 - 4), kBarHeight);
    const int textHeight = percent->sizeHint().height();
    percent->setGeometry(percentX, (h - textHeight) / 2, kPercentWidth, textHeight);
}
