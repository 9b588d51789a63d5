/*
 * Draws an envelope with QPainter once for each listed size and collects the pixmaps in one QIcon.
 * Measures are fractions of the size, so the proportions stay the same from 16 to 64 pixels.
 */
#include "app/StatusIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mk {

QIcon statusIcon(bool busy) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal m = size * 0.08;
        // At size 16 the margin is 1.28, which makes the body 13.44 wide and 9.6 high.
        const QRectF body(m, size * 0.22, size - 2 * m, size * 0.6);
        p.setPen(QPen(QColor(0x2b, 0x57, 0x9a), qMax(1.0, size / 14.0)));
        p.setBrush(QColor(0xf4, 0xf7, 0xfc));
        p.drawRoundedRect(body, size * 0.08, size * 0.08);
        QPainterPath flap;  // the envelope's flap: a mailbox kept safe
        flap.moveTo(body.topLeft());
        flap.lineTo(body.center().x(), body.top() + body.height() * 0.55);
        flap.lineTo(body.topRight());
        // Without this the painter would fill the open path as a triangle.
        p.setBrush(Qt::NoBrush);
        p.drawPath(flap);
        if (busy) {
            // A round badge with a circling arrow, low on the right: work in progress.
            const qreal r = size * 0.24;
            const QPointF c(size - r - m * 0.5, size - r - m * 0.5);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x2e, 0x9d, 0x4f));
            p.drawEllipse(c, r, r);
            p.setPen(QPen(Qt::white, qMax(1.0, size / 16.0), Qt::SolidLine, Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const QRectF arc(c.x() - r * 0.55, c.y() - r * 0.55, r * 1.1, r * 1.1);
            // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock:
            // the arc starts at the top and leaves the upper right quarter open.
            p.drawArc(arc, 90 * 16, 270 * 16);
        }
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace mk
