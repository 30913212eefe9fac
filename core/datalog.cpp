#include "core/datalog.h"

#include "base/programfiles.h"
#include "base/timestamp.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr char kLineEnd[] = "\r\n";

// The error number of a failed write, else 0.
int writeAll(int fd, QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(fd, bytes.data(), std::size_t(bytes.size()));
        if (written < 0 && errno != EINTR)
            return errno;
        if (written > 0)
            bytes = bytes.sliced(written);
    }
    return 0;
}

} // namespace

static_assert(sizeof DataLog::kSeparator - 1 == 80);

DataLog::DataLog(QString path)
    : m_path(std::move(path))
    , m_encodedPath(QFile::encodeName(m_path)) {}

bool DataLog::appendDataLog(const QByteArray &line) {
    const auto entry = [&line] { return timestampText() + ": " + line + kLineEnd; };
    // One open per entry: a missing file shows as that open failing.
    if (append(entry(), 0))
        return true;
    return errno == ENOENT && createDataLog() && append(entry(), 0);
}

bool DataLog::createDataLog() {
    const QByteArray header = QByteArray(kSeparator) + kLineEnd + "This Logfile was created on " +
                              timestampText() + kLineEnd + kSeparator + kLineEnd + kLineEnd;
    // A per-user folder is made by the first entry, not at start.
    bool created = append(header, O_CREAT | O_EXCL);
    if (!created && errno == ENOENT && makeFolderOf(m_path))
        created = append(header, O_CREAT | O_EXCL);
    // Created by someone else meanwhile: theirs is extended, without a header.
    return created || errno == EEXIST;
}

// Opens the file for appending, writes the bytes in one piece and closes it
// again, also when the write fails. errno tells why it failed.
bool DataLog::append(const QByteArray &bytes, int extraFlags) {
    const int fd = ::open(m_encodedPath.constData(), O_WRONLY | O_APPEND | O_CLOEXEC | extraFlags, 0666);
    if (fd < 0)
        return failed(errno);
    int error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error == 0 || failed(error);
}

bool DataLog::failed(int error) {
    m_errorString =
        QStringLiteral("Cannot write the data log file %1: %2").arg(m_path, qt_error_string(error));
    errno = error;
    return false;
}
