#include "tests/support/standinsystemfiles.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

QString failure(const char *step) {
    return QStringLiteral("%1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QString standInSystemFiles(const QList<StandIn> &standIns) {
    if (unshare(CLONE_NEWNS) != 0)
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
