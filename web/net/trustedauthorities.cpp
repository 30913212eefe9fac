#include "web/net/trustedauthorities.h"

#include <QFile>
#include <QSslConfiguration>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far above any real bundle (ten thousand authorities are some 20 MB).
constexpr qint64 kMaxFileBytes = 64 * 1024 * 1024;

struct FileRead {
    QByteArray bytes;
    QString failure; // why nothing was read
};

QString systemFailure(const char *step) {
    return QLatin1String(step) + QString::fromLocal8Bit(std::strerror(errno));
}

// open() rather than a QFile so that a folder, a FIFO or a device is refused
// before a read can walk, block or never end.
FileRead readRegularFile(const QString &path) {
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return {{}, errno == ENOENT ? QStringLiteral("no such file") : systemFailure("cannot be opened: ")};
    FileRead read;
    struct stat status {};
    QFile file;
    if (::fstat(descriptor, &status) != 0)
        read.failure = systemFailure("cannot be read: ");
    else if (!S_ISREG(status.st_mode))
        read.failure = QStringLiteral("not a regular file");
    else if (status.st_size > kMaxFileBytes)
        read.failure = QStringLiteral("larger than 64 MiB");
    else if (!file.open(descriptor, QIODevice::ReadOnly))
        read.failure = QStringLiteral("cannot be read: ") + file.errorString();
    if (read.failure.isEmpty()) {
        read.bytes = file.read(kMaxFileBytes + 1);
        if (file.error() != QFileDevice::NoError)
            read.failure = QStringLiteral("cannot be read: ") + file.errorString();
        else if (read.bytes.size() > kMaxFileBytes)
            read.failure = QStringLiteral("larger than 64 MiB");
    }
    file.close();
    ::close(descriptor);
    return read;
}

} // namespace

AuthorityList readTrustedAuthorities(const QString &authorityFile) {
    AuthorityList list;
    list.certificates = QSslConfiguration::systemCaCertificates();
    if (authorityFile.isEmpty())
        return list;
    FileRead read = readRegularFile(authorityFile);
    const QList<QSslCertificate> fromFile =
        read.failure.isEmpty() ? QSslCertificate::fromData(read.bytes, QSsl::Pem) : QList<QSslCertificate>();
    if (read.failure.isEmpty() && fromFile.isEmpty())
        read.failure = QStringLiteral("no PEM certificate in it");
    if (!read.failure.isEmpty()) {
        list.problem = QStringLiteral("SSL_CERT_FILE %1 not used (%2); the system's authorities are trusted")
                           .arg(authorityFile, read.failure);
        return list;
    }
    list.certificates += fromFile;
    list.filePath = authorityFile;
    return list;
}

TrustedAuthorities::TrustedAuthorities(QObject *parent)
    : QObject(parent) {}

void TrustedAuthorities::load() {
    if (m_load.isStarted())
        return;
    const QString authorityFile = qEnvironmentVariable("SSL_CERT_FILE");
    m_load.start(
        QStringLiteral("trusted authorities"),
        [this, authorityFile] { m_list = readTrustedAuthorities(authorityFile); }, this,
        [this] { takeList(); });
}

void TrustedAuthorities::takeList() {
    m_ready.store(true, std::memory_order_release);
    Q_EMIT ready();
}
