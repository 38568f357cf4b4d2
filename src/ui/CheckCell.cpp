#include "ui/CheckCell.h"

#include <QCheckBox>
#include <QHBoxLayout>

CheckCell::CheckCell(QWidget* parent) : QWidget(parent), box(new QCheckBox)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(box, 0, Qt::AlignCenter);
}
