/*
 * Makes names absolute by joining bytes, without resolving links or "..", and asks the system
 * whether a path can be executed.
 */
#include "base/filenamebytes.h"

#include <climits>

#include <sys/stat.h>
#include <unistd.h>

QByteArray absoluteFileName(const QByteArray &name) {
    if (name.startsWith('/'))
        return name;
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr)
        return name;
    QByteArray path(folder);
    // The root folder already ends in a slash: "/" and "a" give "/a".
    if (!path.endsWith('/'))
        path += '/';
    return path + name;
}

bool isExecutableFile(const QByteArray &path) {
    struct stat file {};
    // Folders can pass X_OK too, hence the test for a regular file.
    return ::stat(path.constData(), &file) == 0 && S_ISREG(file.st_mode) &&
           ::access(path.constData(), X_OK) == 0;
}
