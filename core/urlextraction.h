#pragma once

#include <QByteArray>

// The URL entry that a log line asks for: "GET http://" becomes "http://" and
// "GET https://" becomes "https://", otherwise "GET /" becomes the base
// address, and " HTTP/1.0" goes. Empty when the line holds no request line in
// exactly these letters.
QByteArray requestUrlEntry(const QByteArray &line, const QByteArray &baseAddress);
