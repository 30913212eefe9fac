#pragma once

#include <QRegularExpression>
#include <QSet>
#include <QString>

// The sequence numbers found in texts (the first capture of a pattern), each
// counted once; a number found again counts as a repeat.
struct SequenceTally {
    QSet<qint64> seen;
    qint64 repeats = 0;

    void collect(const QString &text, const QRegularExpression &pattern);
};
