#pragma once

#include <QByteArray>

// File names are bytes, and need not be UTF-8; these helpers never decode them.

// The name with the working folder put in front unless it begins with "/".
QByteArray absoluteFileName(const QByteArray &name);

// True for a regular file that this user may execute.
bool isExecutableFile(const QByteArray &path);
