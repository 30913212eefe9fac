#pragma once

#include <QString>

// The error box caption: the program file's name up to its first full stop,
// every letter after the first in lower case.
QString programTitle(const QString &programPath);

// The message with a full stop appended when its last character sorts after ".".
QString errorBoxText(const QString &message);
