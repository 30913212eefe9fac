#pragma once

#include <QByteArray>

// Opens a document, folder or address with the desktop's default handler, or
// starts a program file without arguments. The name is always one name: it is
// never split into arguments and never reaches a shell. False when nothing
// could be started; what the started handler makes of the name is not known.
bool performOpenAction(const QByteArray &name);
