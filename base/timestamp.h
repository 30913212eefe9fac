#pragma once

#include <QByteArray>

#include <ctime>

// The local date in the short format, a blank and the local time in the long
// format; the time is left out at exactly midnight. Uses the LC_TIME locale.
QByteArray timestampText(std::time_t when);
QByteArray timestampText();
