/*
 * Reads memory figures from the text files under /proc. A process that is gone gives an empty
 * text, in which no field is found, so its figures come out as 0.
 */
#include "tests/support/procstatus.h"

#include <QFile>

namespace {

QString procPath(qint64 pid, const char *file) {
    return pid == 0 ? QStringLiteral("/proc/self/") + QLatin1String(file)
                    : QStringLiteral("/proc/%1/").arg(pid) + QLatin1String(file);
}

} // namespace

QByteArray procStatus(qint64 pid) {
    QFile file(procPath(pid, "status"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 procStatusField(const QByteArray &status, QByteArrayView name) {
    // The LF before the name ties the match to the start of a line, so a name that ends another
    // field's name is not taken for it.
    const qsizetype at = status.indexOf("\n" + name.toByteArray() + ":");
    if (at < 0)
        return 0;
    const qsizetype end = status.indexOf('\n', at + 1);
    // For "VmRSS" the 5 + 2 skips the LF, the name and the colon; "1234 kB" is left after
    // trimming, and its first word is the number.
    return status.mid(at + name.size() + 2, end - at - name.size() - 2)
        .trimmed()
        .split(' ')
        .first()
        .toLongLong();
}

qint64 residentBytes(qint64 pid) {
    return procStatusField(procStatus(pid), "VmRSS") * 1024;
}

qint64 peakResidentBytes(qint64 pid) {
    return procStatusField(procStatus(pid), "VmHWM") * 1024;
}

bool resetPeakResident(qint64 pid) {
    QFile file(procPath(pid, "clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}
