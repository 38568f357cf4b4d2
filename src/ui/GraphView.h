#pragma once

#include "ui/Appearance.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

// The recent history of one value as a line graph: gradient fill, a dot on the newest value, grid lines
// with labels on the left, and "Coletando dados…" while fewer than two values exist. The owner assigns
// the values; every assignment redraws.
class GraphView : public QWidget {
    Q_OBJECT
public:
    explicit GraphView(QWidget* parent = nullptr);

    const std::vector<double>& values() const { return m_values; }
    void setValues(std::vector<double> values);

    int capacity() const { return m_capacity; }
    void setCapacity(int capacity);

    const QString& unit() const { return m_unit; }
    void setUnit(QString unit);

    const std::optional<std::pair<double, double>>& fixedRange() const { return m_fixedRange; }
    void setFixedRange(std::optional<std::pair<double, double>> range);

    // The colour of the line, fill and dot, chosen from the newest value.
    using ColorFor = std::function<SystemColor(double)>;
    void setColorFor(ColorFor colorFor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the picture of the background and grid shows.
    struct Frame {
        QSize size;
        qreal devicePixelRatio = 1;
        QColor background, border, grid, label;
        std::vector<std::pair<double, QString>> lines;  // each grid line's y and label
        bool operator==(const Frame&) const = default;
    };
    QPixmap drawFrame(const Frame& frame, const QRectF& plot) const;

    Frame m_frame;
    QPixmap m_framePicture;
    std::vector<double> m_values;
    int m_capacity = 150;
    QString m_unit = QStringLiteral("°");
    std::optional<std::pair<double, double>> m_fixedRange;
    ColorFor m_colorFor;
};
