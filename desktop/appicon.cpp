#include "desktop/appicon.h"

#include <QPainter>
#include <QPixmap>

namespace {

QPixmap drawn(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1f, 0x6f, 0xb2));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, size, size), size / 6.0, size / 6.0);
    // A board on the left, the web on the right, a link between them.
    painter.setBrush(Qt::white);
    const qreal unit = size / 16.0;
    painter.drawRect(QRectF(2 * unit, 5 * unit, 4 * unit, 6 * unit));
    painter.drawEllipse(QRectF(10 * unit, 5 * unit, 5 * unit, 6 * unit));
    painter.drawRect(QRectF(6 * unit, 7.5 * unit, 4 * unit, 1 * unit));
    return pixmap;
}

} // namespace

QIcon appIcon() {
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64})
        icon.addPixmap(drawn(size));
    return icon;
}
