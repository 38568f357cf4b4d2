#pragma once

#include <QWidget>

class QCheckBox;

// A table cell with a check box centred in it; the owner connects the box.
class CheckCell : public QWidget {
    Q_OBJECT
public:
    explicit CheckCell(QWidget* parent = nullptr);

    QCheckBox* box;
};
