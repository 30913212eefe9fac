#pragma once

#include "base/handlerguard.h"
#include "base/programfiles.h"

#include <QByteArray>
#include <QList>

// What the main window takes from its surroundings, so that a test can stand in
// for the desktop: the program's files, its start-up arguments, whether a tray
// exists, where error boxes go and the key a second start finds it by.
struct WindowEnvironment {
    QString programPath;
    // The window takes hand-overs from second starts of this key; none when empty.
    QString instanceKey;
    ProgramFiles files;
    QList<QByteArray> startupArguments;
    bool trayAvailable = false;
    // Shows an error box with the given caption and text.
    std::function<void(const QString &caption, const QString &text)> showErrorBox;
};
