/*
 * Paints the icon as vector shapes whose coordinates are fractions of the requested side, so one
 * routine serves any size without an image resource. The finished icon bundles six separate
 * renderings, from 16 to 256 pixels.
 */
#include "app/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace AppIcon {

// QPixmap needs a QGuiApplication to exist before this is called.
QPixmap pixmap(int size)
{
    QPixmap pm(size, size);
    // A new pixmap's pixels are undefined, so the corners outside the rounded tile would otherwise
    // show garbage.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.22, s * 0.22);
    QLinearGradient sea(0, 0, 0, s);
    sea.setColorAt(0, QColor(64, 196, 222));
    sea.setColorAt(1, QColor(18, 84, 156));
    p.fillPath(tile, sea);
    p.setClipPath(tile);
    QPen pen(QColor(255, 255, 255, 235), s * 0.075, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    for (int i = 0; i < 2; ++i) {
        // At 256 pixels the two waves run along y = 133.12 and y = 179.2.
        const double y = s * (0.52 + 0.18 * i);
        QPainterPath wave;
        wave.moveTo(s * 0.16, y);
        wave.cubicTo(s * 0.30, y - s * 0.14, s * 0.42, y - s * 0.14, s * 0.50, y);
        wave.cubicTo(s * 0.58, y + s * 0.14, s * 0.70, y + s * 0.14, s * 0.84, y);
        p.drawPath(wave);
    }
    // The lark: a small bird above the waves.
    QPainterPath bird;
    bird.moveTo(s * 0.36, s * 0.28);
    bird.quadTo(s * 0.43, s * 0.20, s * 0.50, s * 0.28);
    bird.quadTo(s * 0.57, s * 0.20, s * 0.64, s * 0.28);
    pen.setWidthF(s * 0.05);
    p.setPen(pen);
    p.drawPath(bird);
    return pm;
}

QIcon icon()
{
    QIcon i;
    for (int size : {16, 32, 48, 64, 128, 256})
        i.addPixmap(pixmap(size));
    return i;
}

}  // namespace AppIcon
