#include "tests/support/timestampmask.h"

#include <QRegularExpression>
#include <QString>

#include <clocale>

void useCTimeFormat() {
    std::setlocale(LC_TIME, "C");
}

QByteArray maskedTimestamps(const QByteArray &text) {
    static const QRegularExpression timestamp(QStringLiteral("\\d\\d/\\d\\d/\\d\\d( \\d\\d:\\d\\d:\\d\\d)?"));
    // Latin-1 keeps every byte as one character, so nothing else changes.
    return QString::fromLatin1(text).replace(timestamp, QStringLiteral("@TS@")).toLatin1();
}
