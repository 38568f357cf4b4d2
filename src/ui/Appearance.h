#pragma once

#include <QColor>
#include <functional>

class QWidget;

// The named colours of the interface. Each has a light and a dark variant; which one a colour gives
// depends on the appearance current while it is resolved.
enum class SystemColor {
    gray,
    red,
    orange,
    yellow,
    green,
    blue,
    label,
    secondaryLabel,
    tertiaryLabel,
    separator,
    controlBackground,
    purple,
    teal,
    quaternaryLabel,
};

// Light and dark drawing appearances. A widget's effective appearance follows its palette (a dark
// window colour is the dark appearance), so a desktop switching themes switches the colours too.
class Appearance {
public:
    enum Kind { light, dark };

    // The appearance of the widget's palette.
    static Kind effective(const QWidget* widget);

    // The appearance colours resolve under; light unless a block below is running.
    static Kind current();

    // Runs the block with the appearance made current, then restores the earlier one.
    static void performAsCurrentDrawingAppearanceCompat(Kind appearance, const std::function<void()>& block);
    static void performAsCurrentDrawingAppearanceCompat(const QWidget* widget, const std::function<void()>& block);

    // The colour's variant for the current appearance, with the alpha multiplied in.
    static QColor color(SystemColor name, double alpha = 1.0);
    static QColor color(SystemColor name, Kind appearance, double alpha = 1.0);
};
