/*
 * Lays out an icon beside two stacked labels; the widgets start without a parent and become
 * children of the cell when its layout takes them.
 */
#include "ui/IconTextCell.h"

#include "ui/UI.h"

#include <QGridLayout>

IconTextCell::IconTextCell(int iconSize, QWidget* parent)
    : QWidget(parent), icon(new QLabel), title(new Label), subtitle(new Label)
{
    icon->setFixedSize(iconSize, iconSize);
    icon->setScaledContents(true);
    title->setFont(UI::font(13, UI::Weight::medium));
    subtitle->setFont(UI::font(11));
    subtitle->setTextColor(SystemColor::secondaryLabel);
    subtitle->setElideMode(Qt::ElideMiddle);
    title->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    subtitle->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // Title above the vertical centre and subtitle below it, 1 pt apart from the centre each.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 0, 4, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    // Spans both rows, so the icon is centred on the pair of labels.
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignVCenter);
    grid->addWidget(title, 0, 1);
    grid->addWidget(subtitle, 1, 1);
    grid->setColumnStretch(1, 1);
    // Equal stretch keeps the boundary between the rows at the cell's middle.
    grid->setRowStretch(0, 1);
    grid->setRowStretch(1, 1);
}
