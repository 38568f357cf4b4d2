#pragma once

#include "ui/Label.h"

#include <QWidget>

class QLabel;

// A table cell with an icon, a title and a subtitle below it (paths truncate in the middle).
class IconTextCell : public QWidget {
    Q_OBJECT
public:
    explicit IconTextCell(int iconSize, QWidget* parent = nullptr);

    QLabel* icon;
    Label* title;
    Label* subtitle;
};
