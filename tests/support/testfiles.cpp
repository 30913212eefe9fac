/*
 * Reads and writes whole files for tests: a failed write fails the current test, while a file that
 * can't be opened for reading gives empty bytes.
 */
#include "tests/support/testfiles.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

QByteArray readFileBytes(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFileBytes(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

void writeFileNamedByBytes(const QByteArray &fileName, const QByteArray &bytes, bool executable) {
    const int fd =
        ::open(fileName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, executable ? 0755 : 0644);
    QVERIFY2(fd >= 0, fileName.constData());
    // One call has to take everything; a short write or -1 fails the comparison, which comes after
    // the close so that the descriptor is released either way.
    const ssize_t written = ::write(fd, bytes.constData(), size_t(bytes.size()));
    ::close(fd);
    QCOMPARE(written, ssize_t(bytes.size()));
}
