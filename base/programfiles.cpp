#include "base/programfiles.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

bool fitsBesideProgram(const QString &path) {
    const QFileInfo info(path);
    return info.exists() || ::access(QFile::encodeName(info.absolutePath()).constData(), W_OK) == 0;
}

QString xdgFolder(const char *variable, const QString &fallbackBelowHome) {
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + fallbackBelowHome;
}

QString placed(const QString &besideProgram, const char *xdgVariable, const QString &fallbackBelowHome) {
    if (fitsBesideProgram(besideProgram))
        return besideProgram;
    const QString folder = xdgFolder(xdgVariable, fallbackBelowHome) + QStringLiteral("/borvane-gw");
    QDir().mkpath(folder);
    return folder + QLatin1Char('/') + QFileInfo(besideProgram).fileName();
}

} // namespace

QString companionFilePath(const QString &programPath, const QString &extension) {
    const qsizetype slash = programPath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = programPath.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > slash ? programPath.left(dot) : programPath;
    return stem + extension;
}

ProgramFiles ProgramFiles::forProgram(const QString &programPath) {
    return {placed(companionFilePath(programPath, QStringLiteral(".ini")), "XDG_CONFIG_HOME",
                   QStringLiteral("/.config")),
            placed(companionFilePath(programPath, QStringLiteral(".log")), "XDG_STATE_HOME",
                   QStringLiteral("/.local/state"))};
}
