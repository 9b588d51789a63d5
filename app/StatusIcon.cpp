#include "app/StatusIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace mk {

QIcon statusIcon() {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        const qreal m = size * 0.08;
        const QRectF body(m, size * 0.22, size - 2 * m, size * 0.6);
        p.setPen(QPen(QColor(0x2b, 0x57, 0x9a), qMax(1.0, size / 14.0)));
        p.setBrush(QColor(0xf4, 0xf7, 0xfc));
        p.drawRoundedRect(body, size * 0.08, size * 0.08);
        QPainterPath flap;  // the envelope's flap: a mailbox kept safe
        flap.moveTo(body.topLeft());
        flap.lineTo(body.center().x(), body.top() + body.height() * 0.55);
        flap.lineTo(body.topRight());
        p.setBrush(Qt::NoBrush);
        p.drawPath(flap);
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace mk
