#pragma once

#include <QByteArray>
#include <QList>

// What a start was asked for. Options are read only at the front, so a command
// for the board may begin with "-" anywhere after the first command; "--" ends
// them explicitly.
struct StartOptions {
    bool help = false;               // -h, --help: print the usage text and end
    bool version = false;            // -V, --version: print the version and end
    bool service = false;            // --service: started by the systemd unit
    bool logToStandardError = false; // --log-to-stderr: each activity log line on standard error too
    // Every argument after the options, up to the first empty one.
    QList<QByteArray> commands;

    // Help and version are answered by the start itself, without meeting the running copy.
    bool answersByItself() const { return help || version; }
};

// The arguments after the program name, as their raw bytes.
StartOptions parseStartOptions(const QList<QByteArray> &arguments);

// The raw bytes of argv[1] to argv[argc - 1].
QList<QByteArray> argumentBytes(int argc, const char *const *argv);

// What --help and --version print, each ending with a line break.
QByteArray usageText();
QByteArray versionText();
