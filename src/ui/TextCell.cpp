/*
 * Builds a table cell from one 12-pixel label stretched over the cell's width, so its horizontal
 * alignment acts within the whole cell.
 */
#include "ui/TextCell.h"

#include "ui/UI.h"

#include <QHBoxLayout>

TextCell::TextCell(Qt::Alignment alignment, bool secondary, QWidget* parent) : QWidget(parent), label(new Label)
{
    label->setAlignment(alignment | Qt::AlignVCenter);
    label->setFont(UI::font(12));
    if (secondary)
        label->setTextColor(SystemColor::secondaryLabel);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->addWidget(label, 1, Qt::AlignVCenter);
}
