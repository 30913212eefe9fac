#pragma once

#include <QByteArray>
#include <QString>

// Without the leading and trailing bytes 0 to 32 (blanks and control characters).
QByteArray trimmedText(const QByteArray &text);

// Bytes as a person reads them: UTF-8, or Latin-1 where the bytes are not UTF-8.
QString displayText(const QByteArray &bytes);

// The display text of at most the first maxBytes bytes, cut before a character
// that UTF-8 spreads over several bytes and marked as cut with the full length.
QString cutDisplayText(const QByteArray &bytes, qsizetype maxBytes);

// Every occurrence of needle, found without regard to ASCII letter case, left to
// right and non-overlapping, replaced by replacement (never searched again).
QByteArray replacedIgnoringCase(const QByteArray &text, const QByteArray &needle,
                                const QByteArray &replacement);
