#include "base/filenamebytes.h"

#include <climits>

#include <unistd.h>

QByteArray absoluteFileName(const QByteArray &name) {
    if (name.startsWith('/'))
        return name;
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr)
        return name;
    QByteArray path(folder);
    if (!path.endsWith('/'))
        path += '/';
    return path + name;
}
