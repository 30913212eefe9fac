#include "tests/support/windowharness.h"

#include <QRegularExpression>

QByteArray WindowHarness::withoutTimestamp(const QByteArray &line) {
    // Tests run in the C locale, where the timestamp text reads "12/22/26 14:54:56"
    // (the time left out at midnight).
    static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d( \\d\\d:\\d\\d:\\d\\d)?"));
    const QRegularExpressionMatch match = stamp.match(QString::fromLatin1(line));
    if (!match.hasMatch())
        return "(no timestamp) " + line;
    return line.mid(match.capturedLength());
}
