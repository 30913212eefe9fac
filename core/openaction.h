#pragma once

#include <QByteArray>

// Opens a document, folder or address with the desktop's default handler, or
// starts a program file without arguments. The name is always one name: it is
// never split into arguments and never reaches a shell, and its very bytes
// reach the file system and the started program (a name need not be UTF-8);
// one that begins with "-" goes to xdg-open as its absolute path, never as an
// option. False when nothing could be started; what the started handler makes
// of the name is not known.
bool performOpenAction(const QByteArray &name);
