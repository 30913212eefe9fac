#pragma once

#include "base/filedescriptor.h"
#include "base/handlerguard.h"
#include "base/programfiles.h"

#include <QByteArray>
#include <QList>

#include <functional>

// What the main window takes from its surroundings, so that a test can stand in
// for the desktop: the program's files, its start-up arguments, whether a tray
// exists, where error boxes go and the socket second starts find it at.
struct WindowEnvironment {
    QString programPath;
    // Listening already at the instance socket (claimInstance): the window takes
    // it over and takes the hand-overs of second starts; none when not valid.
    FileDescriptor instanceServer;
    ProgramFiles files;
    QList<QByteArray> startupArguments;
    // Drawn nowhere (Qt's offscreen platform, as the systemd unit runs it): nobody can see the window.
    bool offscreen = false;
    // Each activity log line and each failed request also goes to this descriptor
    // (standard error, the journal, for a window nobody sees); none when negative.
    int logMirror = -1;
    // Whether a tray host shows the icon now; asked each time, as hosts come and go.
    std::function<bool()> trayAvailable = [] { return false; };
    // Shows an error box with the given caption and text.
    std::function<void(const QString &caption, const QString &text)> showErrorBox;
};
