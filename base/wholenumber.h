#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The whole-number conversion for texts from the window and the settings:
// leading blanks, then a signed decimal or "$", "x", "X", "0x", "0X" with one to
// eight hex digits as a 32-bit two's-complement value; nothing may follow.
std::optional<qint32> parseWholeNumber(const QByteArray &text);

// The value of one hex digit in either letter case; -1 for any other byte.
int hexDigitValue(char c);

// One or more decimal digits and nothing else, at most limit.
std::optional<quint64> parseDecimalDigits(QByteArrayView digits, quint64 limit);

// As parseWholeNumber, failing with invalidWholeNumberMessage(text).
qint32 toWholeNumber(const QByteArray &text);

// "'<text>' is not a valid integer value"
QString invalidWholeNumberMessage(const QByteArray &text);
