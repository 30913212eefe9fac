/*
 * Compares the target of each descriptor link under /proc/PID/fd with the path as text, so the
 * path must be the resolved one.
 */
#include "tests/support/openfiles.h"

#include <QDir>
#include <QFile>

bool processHoldsOpen(qint64 pid, const QString &path) {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            return true;
    }
    return false;
}
