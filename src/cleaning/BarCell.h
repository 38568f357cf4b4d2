#pragma once

#include <QWidget>

class BarView;
class Label;

// The share column's cell: a proportion bar and the percentage beside it.
class BarCell : public QWidget {
    Q_OBJECT
public:
    explicit BarCell(QWidget* parent = nullptr);

    BarView* const bar;
    Label* const percent;

protected:
    void resizeEvent(QResizeEvent* event) override;
};
