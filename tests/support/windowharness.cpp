/*
 * Cuts the leading timestamp mask off a log line, or flags its absence.
 */
#include "tests/support/windowharness.h"

#include "tests/support/timestampmask.h"

QByteArray WindowHarness::withoutTimestamp(const QByteArray &line) {
    const QByteArray masked = maskedTimestamps(line);
    return masked.startsWith("@TS@") ? masked.mid(4) : "(no timestamp) " + line;
}
