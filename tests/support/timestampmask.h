#pragma once

#include <QByteArray>

// Timestamps in the C locale's format, which the tests set, so that texts with
// timestamps can be compared exactly.
void useCTimeFormat();

// The text with every timestamp ("12/31/24 13:45:12", or the date alone) replaced by "@TS@".
QByteArray maskedTimestamps(const QByteArray &text);
