#pragma once

#include <QString>

// A file that belongs to the program: its own path with the extension, from the
// last dot of the file name on, replaced (or appended when it has none).
QString companionFilePath(const QString &programPath, const QString &extension);

// Where the settings file and the data log file live, decided once at start:
// beside the program where that works, else per user (a system-wide install).
// Nothing is made on the disk here: a per-user folder is made by the first
// write to a file in it (makeFolderOf).
struct ProgramFiles {
    QString settingsFile;
    QString dataLogFile;

    static ProgramFiles forProgram(const QString &programPath);
};

// Makes the folder that is to hold filePath, and the folders above it, each
// accessible to the user only, as per-user folders are. True when it exists.
bool makeFolderOf(const QString &filePath);
