/*
 * Puts a thin bar and a right-aligned label in one row and fills both from a single
 * MemoryTabModel::share() result, so the drawn length and the text come from the same calculation.
 */
#include "memory/ShareBarCell.h"

#include "memory/MemoryColors.h"
#include "memory/MemoryTabModel.h"
#include "memory/UsageBarView.h"
#include "ui/Label.h"
#include "ui/UI.h"

#include <QHBoxLayout>

ShareBarCell::ShareBarCell(QWidget* parent) : QWidget(parent), bar(new UsageBarView), label(new Label)
{
    // The system font's digits are already of one width.
    label->setFont(UI::font(11));
    label->setTextColor(SystemColor::secondaryLabel);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The fixed width keeps the bar, which takes all the remaining room, equally long in cells of
    // equal width whatever the text.
    label->setFixedWidth(44);
    bar->setFixedHeight(6);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);
    row->addWidget(bar, 1, Qt::AlignVCenter);
    row->addWidget(label, 0, Qt::AlignVCenter);
}

void ShareBarCell::set(double fraction, double relative)
{
    const MemoryTabModel::Share share = MemoryTabModel::share(fraction, relative);
    // Set before setParts(), since only that call asks for a redraw. With a total of 1 the parts
    // are plain fractions.
    bar->setTotal(1);
    bar->setParts({{share.colored, memorySystemColor(share.colorName)}, {share.rest, std::nullopt}});
    label->setText(QString::fromStdString(share.text));
}
