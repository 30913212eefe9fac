/*
 * Derives the settings and log paths from the program's path and creates folders on request.
 * forProgram classifies the program's folder once and sends both candidate paths through placed,
 * which keeps a path or moves its file name below a per-user folder. makeFolderOf is the one
 * function here that changes the disk.
 */
#include "base/programfiles.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// /bin and /sbin are links into /usr on most systems today, but not on all.
constexpr QLatin1StringView kSystemFolders[] = {QLatin1StringView("/usr"), QLatin1StringView("/bin"),
                                                QLatin1StringView("/sbin"), QLatin1StringView("/opt")};

bool isSystemFolder(const QString &folder) {
    const QFileInfo info(folder);
    // Links are resolved first, so a folder linked into /usr counts as a system one.
    // canonicalFilePath is empty for a missing path, hence the fallback.
    const QString canonical = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    for (const QLatin1StringView system : kSystemFolders) {
        // The added slash keeps "/usrdata" from passing as a folder under "/usr".
        if (canonical == system || canonical.startsWith(system + QLatin1Char('/')))
            return true;
    }
    return false;
}

// An existing file is enough, even one that cannot be written; otherwise its folder must exist and
// be writable.
bool fitsBesideProgram(const QString &path) {
    const QFileInfo info(path);
    return info.exists() || (QFileInfo(info.absolutePath()).isDir() &&
                             ::access(QFile::encodeName(info.absolutePath()).constData(), W_OK) == 0);
}

QString xdgFolder(const char *variable, const QString &fallbackBelowHome) {
    const QString value = qEnvironmentVariable(variable);
    // A relative value is ignored like an unset one, since it would depend on the working folder.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + fallbackBelowHome;
}

QString placed(const QString &besideProgram, bool installed, const char *xdgVariable,
               const QString &fallbackBelowHome) {
    if (!installed && fitsBesideProgram(besideProgram))
        return besideProgram;
    return xdgFolder(xdgVariable, fallbackBelowHome) + QStringLiteral("/borvane-gw/") +
           QFileInfo(besideProgram).fileName();
}

} // namespace

QString companionFilePath(const QString &programPath, const QString &extension) {
    const qsizetype slash = programPath.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = programPath.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder: "/opt/my.app/gw" becomes
    // "/opt/my.app/gw.ini".
    const QString stem = dot > slash ? programPath.left(dot) : programPath;
    return stem + extension;
}

ProgramFiles ProgramFiles::forProgram(const QString &programPath) {
    const bool installed = isSystemFolder(QFileInfo(programPath).absolutePath());
    const QString besideSettings = companionFilePath(programPath, QStringLiteral(".ini"));
    ProgramFiles files{placed(besideSettings, installed, "XDG_CONFIG_HOME", QStringLiteral("/.config")),
                       placed(companionFilePath(programPath, QStringLiteral(".log")), installed,
                              "XDG_STATE_HOME", QStringLiteral("/.local/state"))};
    if (installed && QFileInfo::exists(besideSettings))
        files.ignoredSettingsFile = besideSettings;
    return files;
}

bool makeFolderOf(const QString &filePath) {
    const QByteArray folder = QFile::encodeName(QFileInfo(filePath).absolutePath());
    // Each folder on the way, from the top; those that are there already stay as they are.
    for (qsizetype slash = 0; slash >= 0;) {
        // Searching from slash + 1 skips the root: "/home/u" gives "/home", then "/home/u" when no
        // slash is left and the loop ends.
        slash = folder.indexOf('/', slash + 1);
        const QByteArray part = slash < 0 ? folder : folder.first(slash);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // EEXIST also comes back for a plain file of that name, so stat has to confirm a folder.
    struct stat made {};
    if (::stat(folder.constData(), &made) == 0 && S_ISDIR(made.st_mode))
        return true;
    errno = ENOTDIR;
    return false;
}
