#include "ui/CheckCell.h"

#include <QCheckBox>
#include <QHBoxLayout>

CheckCell::CheckCell(QWidget* parent) : QWidget(parent), box(new QCheckBox)
{
    // Tab walks from control to control, not from row to row: the table takes the keys, and Space
    // there toggles the box of the current row.
    box->setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(box, 0, Qt::AlignCenter);
}
