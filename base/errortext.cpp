/*
 * Shapes the caption and the text of the error box by plain string rules.
 */
#include "base/errortext.h"

#include <QFileInfo>

QString programTitle(const QString &programPath) {
    // "/opt/GateWay.v2.bin" gives "GateWay" here and "Gateway" as the title.
    const QString name = QFileInfo(programPath).fileName().section(QLatin1Char('.'), 0, 0);
    return name.left(1) + name.mid(1).toLower();
}

QString errorBoxText(const QString &message) {
    // "Failed!" stays as it is, because "!" sorts before the full stop.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}
