#pragma once

#include "ui/Label.h"

#include <QWidget>

// A table cell with one line of text.
class TextCell : public QWidget {
    Q_OBJECT
public:
    explicit TextCell(Qt::Alignment alignment = Qt::AlignLeft, bool secondary = false, QWidget* parent = nullptr);

    Label* label;
};
