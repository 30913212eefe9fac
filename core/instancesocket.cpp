#include "core/instancesocket.h"

#include <QCryptographicHash>
#include <QFile>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <limits.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr qsizetype kSocketNameSize = 32;

// The home folder the user database gives for this user; empty when it has none.
QByteArray homeOfThisUser() {
    passwd entry{};
    passwd *found = nullptr;
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? size_t(suggested) : 16384);
    while (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    return found && found->pw_dir ? QByteArray(found->pw_dir) : QByteArray();
}

// A folder this user may keep a private folder in: its own (or root's), which others cannot write.
bool isOwnFolder(const QByteArray &path) {
    struct stat status {};
    return path.startsWith('/') && ::stat(path.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
           (status.st_uid == ::geteuid() || status.st_uid == 0) && (status.st_mode & S_IWOTH) == 0;
}

// The host's name as one safe component of a path.
QByteArray hostComponent() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return QByteArrayLiteral("localhost");
    QByteArray host(name);
    for (char &c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
            c = '_';
    }
    return host == "." || host == ".." ? QByteArrayLiteral("localhost") : host;
}

MeetingPlace servedBy(const QByteArray &folder) {
    QString problem = privateFolderProblem(folder);
    if (problem.isEmpty() && folder.size() + 1 + kSocketNameSize >= qsizetype(sizeof(sockaddr_un::sun_path)))
        problem = QStringLiteral("is too long a path for a local socket");
    if (problem.isEmpty())
        return {folder, {}};
    return {{},
            QStringLiteral("%1 %2; copies of the program cannot meet there")
                .arg(QString::fromLocal8Bit(folder), problem)};
}

} // namespace

MeetingPlace meetingPlace() {
    const QByteArray home = homeOfThisUser();
    if (isOwnFolder(home)) {
        // The folders on the way are the user's own to make; only the last one is checked.
        ::mkdir((home + "/.cache").constData(), 0700);
        ::mkdir((home + "/.cache/borvane-gw").constData(), 0700);
        return servedBy(home + "/.cache/borvane-gw/" + hostComponent());
    }
    const QByteArray runtime = "/run/user/" + QByteArray::number(::geteuid());
    struct stat status {};
    if (::lstat(runtime.constData(), &status) == 0 && S_ISDIR(status.st_mode) &&
        status.st_uid == ::geteuid() && (status.st_mode & 077) == 0)
        return servedBy(runtime + "/borvane-gw");
    return {
        {},
        QStringLiteral("this user (%1) has no home folder of its own (%2) and no %3; copies of the program "
                       "cannot meet")
            .arg(::geteuid())
            .arg(home.isEmpty() ? QStringLiteral("none given") : QString::fromLocal8Bit(home),
                 QString::fromLatin1(runtime))};
}

QString privateFolderProblem(const QByteArray &path) {
    ::mkdir(path.constData(), 0700); // one that exists already is checked all the same
    struct stat status {};
    if (::lstat(path.constData(), &status) != 0)
        return QStringLiteral("cannot be made: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("is a symbolic link");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("is not a folder");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user (%1)").arg(status.st_uid);
    if (status.st_mode & 077)
        return QStringLiteral("is open to other users (mode %1)")
            .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
    return {};
}

QString instanceSocketPath(const QString &instanceKey, const QByteArray &meetingFolder) {
    if (meetingFolder.isEmpty())
        return QString();
    const QByteArray hash =
        QCryptographicHash::hash(QFile::encodeName(instanceKey), QCryptographicHash::Sha256);
    return QFile::decodeName(meetingFolder + '/' + hash.toHex().left(kSocketNameSize));
}

namespace {

std::optional<ucred> peerOf(qintptr socketDescriptor) {
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return peer;
}

} // namespace

bool peerIsThisUser(qintptr socketDescriptor) {
    const std::optional<ucred> peer = peerOf(socketDescriptor);
    return peer && peer->uid == ::geteuid();
}

qint64 peerProcess(qintptr socketDescriptor) {
    const std::optional<ucred> peer = peerOf(socketDescriptor);
    return peer ? peer->pid : 0;
}
