/*
 * Turns the kernel's text files under /proc into counts for a process as a whole or thread by
 * thread. Both readings are totals since the start, so a caller measures a stretch by subtracting
 * two of them. A stat or schedstat file that cannot be read counts as empty and gives a CPU time
 * of 0.
 */
#include "bench/processusage.h"

#include "tests/support/procstatus.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <algorithm>

#include <unistd.h>

namespace {

QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

double cpuSecondsOf(const QByteArray &stat) {
    // The fields after the command name, which is in parentheses: utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    // The kernel counts in clock ticks: at 100 ticks a second, 150 of user and 50 of system time
    // make 2 s.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

} // namespace

ProcessUsage processUsage(qint64 pid) {
    const QString folder = QStringLiteral("/proc/%1").arg(pid);
    ProcessUsage usage;
    usage.cpuSeconds = cpuSecondsOf(fileBytes(folder + QStringLiteral("/stat")));
    const QByteArray status = procStatus(pid);
    usage.residentBytes = procStatusField(status, "VmRSS") * 1024;
    usage.peakResidentBytes = procStatusField(status, "VmHWM") * 1024;
    // The process's own status file counts the switches of its main thread alone, hence the sum
    // over all threads.
    for (const ThreadUsage &thread : threadUsage(pid))
        usage.contextSwitches += thread.contextSwitches;
    return usage;
}

QList<ThreadUsage> threadUsage(qint64 pid) {
    QList<ThreadUsage> threads;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // The folder's listing is ordered as text, where 1000 comes before 999, so the ids are sorted
    // again as numbers.
    std::sort(ids.begin(), ids.end(),
              [](const QString &a, const QString &b) { return a.toLongLong() < b.toLongLong(); });
    for (const QString &id : ids) {
        const QByteArray status = fileBytes(tasks.filePath(id) + QStringLiteral("/status"));
        const QByteArray name = fileBytes(tasks.filePath(id) + QStringLiteral("/comm")).trimmed();
        const QByteArray schedstat = fileBytes(tasks.filePath(id) + QStringLiteral("/schedstat"));
        // The first field of schedstat is the time spent on a CPU in nanoseconds: 2500000 becomes
        // 0.0025 s.
        threads.append({QString::fromUtf8(name) + QStringLiteral(" (") + id + u')',
                        procStatusField(status, "voluntary_ctxt_switches") +
                            procStatusField(status, "nonvoluntary_ctxt_switches"),
                        double(schedstat.split(' ').first().toLongLong()) / 1e9});
    }
    return threads;
}
