#pragma once

#include <QString>

// A file that belongs to the program: its own path with the extension, from the
// last dot of the file name on, replaced (or appended when it has none).
QString companionFilePath(const QString &programPath, const QString &extension);

// Where the settings file and the data log file live, decided once at start.
// An installed program (its folder a system one: under /usr, /bin, /sbin or
// /opt) keeps them per user, for every user and root too, so that one start as
// root cannot put a file beside it that every user's start then reads. A copy
// elsewhere (a build, a portable copy) keeps them beside itself where that
// works, else per user. Nothing is made on the disk here: a per-user folder is
// made by the first write to a file in it (makeFolderOf).
struct ProgramFiles {
    QString settingsFile;
    QString dataLogFile;
    // A settings file beside an installed program, which is not read; empty when there is none.
    QString ignoredSettingsFile = {};

    static ProgramFiles forProgram(const QString &programPath);
};

// Makes the folder that is to hold filePath, and the folders above it, each
// accessible to the user only, as per-user folders are. True when it exists.
bool makeFolderOf(const QString &filePath);
