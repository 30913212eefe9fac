/*
 * Tallies the numbers a pattern captures across calls, so passing the same text twice turns its
 * numbers into repeats.
 */
#include "bench/sequencetally.h"

void SequenceTally::collect(const QString &text, const QRegularExpression &pattern) {
    for (const QRegularExpressionMatch &match : pattern.globalMatch(text)) {
        const qint64 number = match.captured(1).toLongLong();
        if (seen.contains(number))
            ++repeats;
        else
            seen.insert(number);
    }
}
