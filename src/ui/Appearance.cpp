/*
 * Resolves named colours to their light or dark variant, with one file-wide current appearance as
 * the default choice. Callers wrap drawing code in a block; while it runs, colour lookups that
 * name no appearance follow the one set for it. The widget overload first derives the appearance
 * from the palette, then takes the same path.
 */
#include "ui/Appearance.h"

#include <QPalette>
#include <QWidget>
#include <algorithm>

namespace {

// Only the main thread draws; the current appearance is its state alone.
Appearance::Kind g_current = Appearance::light;

}  // namespace

Appearance::Kind Appearance::effective(const QWidget* widget)
{
    // Without a widget, the application's default palette decides.
    const QColor window = widget ? widget->palette().color(QPalette::Window) : QPalette().color(QPalette::Window);
    // Lightness runs from 0 to 255, so 127 counts as dark and 128 as light.
    return window.lightness() < 128 ? dark : light;
}

Appearance::Kind Appearance::current() { return g_current; }

void Appearance::performAsCurrentDrawingAppearanceCompat(Kind appearance, const std::function<void()>& block)
{
    // Kept in a local, so nested calls each put back the appearance they found.
    const Kind saved = g_current;
    g_current = appearance;
    block();
    g_current = saved;
}

void Appearance::performAsCurrentDrawingAppearanceCompat(const QWidget* widget, const std::function<void()>& block)
{
    performAsCurrentDrawingAppearanceCompat(effective(widget), block);
}

QColor Appearance::color(SystemColor name, double alpha) { return color(name, g_current, alpha); }

QColor Appearance::color(SystemColor name, Kind appearance, double alpha)
{
    const bool d = appearance == dark;
    QColor c;
    switch (name) {
    case SystemColor::gray: c = d ? QColor(152, 152, 157) : QColor(142, 142, 147); break;
    case SystemColor::red: c = d ? QColor(255, 69, 58) : QColor(255, 59, 48); break;
    case SystemColor::orange: c = d ? QColor(255, 159, 10) : QColor(255, 149, 0); break;
    case SystemColor::yellow: c = d ? QColor(255, 214, 10) : QColor(255, 204, 0); break;
    case SystemColor::green: c = d ? QColor(50, 215, 75) : QColor(40, 205, 65); break;
    case SystemColor::blue: c = d ? QColor(10, 132, 255) : QColor(0, 122, 255); break;
    case SystemColor::label: c = d ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217); break;
    case SystemColor::secondaryLabel: c = d ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153); break;
    case SystemColor::tertiaryLabel: c = d ? QColor(235, 235, 245, 76) : QColor(60, 60, 67, 76); break;
    case SystemColor::separator: c = d ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26); break;
    case SystemColor::controlBackground: c = d ? QColor(30, 30, 30) : QColor(255, 255, 255); break;
    case SystemColor::purple: c = d ? QColor(191, 90, 242) : QColor(175, 82, 222); break;
    case SystemColor::teal: c = d ? QColor(64, 200, 224) : QColor(48, 176, 199); break;
    case SystemColor::quaternaryLabel: c = d ? QColor(235, 235, 245, 46) : QColor(60, 60, 67, 46); break;
    }
    // The variant's own alpha is scaled, not replaced: label has 217/255, about 0.85, so an alpha
    // of 0.5 gives about 0.43. The clamp keeps the product within the range setAlphaF accepts.
    c.setAlphaF(c.alphaF() * static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return c;
}
