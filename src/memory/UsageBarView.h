#pragma once

#include "ui/Appearance.h"

#include <QWidget>
#include <optional>
#include <vector>

// A horizontal capsule split into coloured parts from left to right, each as wide as its share of the
// total; the last part is drawn faint. Used for the RAM bar and inside every share cell.
class UsageBarView : public QWidget {
    Q_OBJECT
public:
    struct Part {
        double value = 0;
        std::optional<SystemColor> color;  // nothing: clear, the capsule shows through
    };

    explicit UsageBarView(QWidget* parent = nullptr);

    const std::vector<Part>& parts() const { return m_parts; }
    // Redraws.
    void setParts(std::vector<Part> parts);

    double total() const { return m_total; }
    // Does not redraw by itself.
    void setTotal(double total) { m_total = total; }

    // The rectangles the parts fill, with their colours, for a bar of that width (and separators).
    struct Fill {
        QRectF rect;
        std::optional<SystemColor> color;  // nothing with `separator`: the window background
        double alpha = 1;
        bool separator = false;
    };
    std::vector<Fill> fills(const QRectF& bounds) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Part> m_parts;
    double m_total = 0;
};
