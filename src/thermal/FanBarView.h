#pragma once

#include <QWidget>

// The fan card's bar: how far the fan turns between its minimum and its maximum.
class FanBarView : public QWidget {
public:
    explicit FanBarView(QWidget* parent = nullptr);

    double fraction() const { return m_fraction; }
    // 0 to 1; redraws.
    void setFraction(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
};
