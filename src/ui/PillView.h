#pragma once

#include "ui/Appearance.h"

#include <QWidget>
#include <string_view>

class QLabel;

// A rounded badge: its text in a colour over the same colour, faint, as background.
class PillView : public QWidget {
    Q_OBJECT
public:
    explicit PillView(std::string_view text = {}, SystemColor color = SystemColor::gray, QWidget* parent = nullptr);

    // The text is a key, shown through L.
    void set(std::string_view text, SystemColor color);

    QString text() const;
    SystemColor color() const { return m_color; }

    // The background as painted under the pill's appearance.
    QColor backgroundColor() const { return m_background; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    QLabel* m_label;
    SystemColor m_color = SystemColor::gray;
    QColor m_background;
};
