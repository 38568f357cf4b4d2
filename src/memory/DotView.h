#pragma once

#include "ui/Appearance.h"

#include <QWidget>

// The coloured 10-point dot of a legend item.
class DotView : public QWidget {
    Q_OBJECT
public:
    explicit DotView(SystemColor color, QWidget* parent = nullptr);

    SystemColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SystemColor m_color;
};
