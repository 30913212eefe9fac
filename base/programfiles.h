#pragma once

#include <QString>

// A file that belongs to the program: its own path with the extension, from the
// last dot of the file name on, replaced (or appended when it has none).
QString companionFilePath(const QString &programPath, const QString &extension);

// Where the settings file and the data log file live, decided once at start:
// beside the program where that works, else per user (a system-wide install).
struct ProgramFiles {
    QString settingsFile;
    QString dataLogFile;

    static ProgramFiles forProgram(const QString &programPath);
};
