#pragma once

#include <QByteArray>
#include <QByteArrayView>

// The text of /proc/PID/status; pid 0 is this process.
QByteArray procStatus(qint64 pid = 0);

// The number after "name:" in a /proc status text (kB for the memory figures), 0 when absent.
qint64 procStatusField(const QByteArray &status, QByteArrayView name);

// VmRSS, the memory the process holds now, in bytes.
qint64 residentBytes(qint64 pid = 0);
// VmHWM, the most it held since it started or since resetPeakResident, in bytes.
qint64 peakResidentBytes(qint64 pid = 0);
// Starts the peak again from the memory held now; false when the system does not allow it.
bool resetPeakResident(qint64 pid = 0);

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer keeps freed memory back and adds its own: attacks run, their memory is not
// judged.
inline constexpr bool kResidentMemoryIsJudged = false;
#else
inline constexpr bool kResidentMemoryIsJudged = true;
#endif
