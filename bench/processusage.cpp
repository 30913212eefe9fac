#include "bench/processusage.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <unistd.h>

namespace {

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number after "name:" in a /proc status file, 0 when absent.
qint64 statusField(const QByteArray &status, QByteArrayView name) {
    const qsizetype at = status.indexOf("\n" + name.toByteArray() + ":");
    if (at < 0)
        return 0;
    const qsizetype end = status.indexOf('\n', at + 1);
    return status.mid(at + name.size() + 2, end - at - name.size() - 2)
        .trimmed()
        .split(' ')
        .first()
        .toLongLong();
}

double cpuSecondsOf(const QByteArray &stat) {
    // The fields after the command name, which is in parentheses: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace

ProcessUsage processUsage(qint64 pid) {
    const QString folder = QStringLiteral("/proc/%1").arg(pid);
    ProcessUsage usage;
    usage.cpuSeconds = cpuSecondsOf(fileBytes(folder + QStringLiteral("/stat")));
    usage.residentBytes = statusField(fileBytes(folder + QStringLiteral("/status")), "VmRSS") * 1024;
    const QDir tasks(folder + QStringLiteral("/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray status = fileBytes(tasks.filePath(task) + QStringLiteral("/status"));
        usage.contextSwitches += statusField(status, "voluntary_ctxt_switches") +
                                 statusField(status, "nonvoluntary_ctxt_switches");
    }
    return usage;
}
