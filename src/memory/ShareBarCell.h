#pragma once

#include <QWidget>

class Label;
class UsageBarView;

// The "Parcela da RAM" cell: a short bar as long as the row's size next to the largest row's, and the
// row's share of the RAM as a percentage beside it.
class ShareBarCell : public QWidget {
    Q_OBJECT
public:
    explicit ShareBarCell(QWidget* parent = nullptr);

    // fraction: the row's share of the physical memory; relative: its size over the largest row's.
    void set(double fraction, double relative);

    UsageBarView* bar;
    Label* label;
};
