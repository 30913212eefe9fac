#pragma once

#include <QByteArray>

#include <ctime>

// The local date in the short format, a blank and the local time in the long
// format; the time is left out at exactly midnight. Uses the LC_TIME locale.
QByteArray timestampText(std::time_t when);
QByteArray timestampText();

// A line's text after its leading time stamp and blank, for a line stamped this
// second or the second before (lines are stamped as they are made); else the line.
QByteArray textAfterTimestamp(const QByteArray &line);
