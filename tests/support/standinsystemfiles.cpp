#include "tests/support/standinsystemfiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

QString failure(const char *step) {
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}

bool writeProcFile(const char *path, const QByteArray &text) {
    QFile file{QLatin1String(path)};
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Without root: a user namespace of its own, where this user is root and may mount.
bool becomeRootOfOwnUserNamespace() {
    const QByteArray uid = QByteArray::number(getuid());
    const QByteArray gid = QByteArray::number(getgid());
    return unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && writeProcFile("/proc/self/setgroups", "deny") &&
           writeProcFile("/proc/self/uid_map", "0 " + uid + " 1") &&
           writeProcFile("/proc/self/gid_map", "0 " + gid + " 1");
}

} // namespace

QString standInSystemFiles(const QList<StandIn> &standIns) {
    if (unshare(CLONE_NEWNS) != 0 && !(errno == EPERM && becomeRootOfOwnUserNamespace()))
        return failure("unshare a mount namespace");
    // Else the bind mounts would reach the machine's own namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure("make the mounts private");
    for (const StandIn &standIn : standIns) {
        if (mount(standIn.testPath.constData(), standIn.systemPath.constData(), nullptr, MS_BIND, nullptr) !=
            0)
            return failure("bind mount") + QLatin1Char(' ') + QString::fromLocal8Bit(standIn.systemPath);
    }
    return {};
}
