#pragma once

#include <QList>
#include <QString>

// What a running process has used so far, read from /proc.
struct ProcessUsage {
    double cpuSeconds = 0;        // user and system time of all its threads
    qint64 residentBytes = 0;     // VmRSS
    qint64 peakResidentBytes = 0; // VmHWM: the most it has held resident so far
    qint64 contextSwitches = 0;   // voluntary and involuntary, summed over its threads
};

ProcessUsage processUsage(qint64 pid);

struct ThreadUsage {
    QString name; // the thread's name and id
    qint64 contextSwitches = 0;
    double cpuSeconds = 0; // from the scheduler's nanosecond count, finer than the process's ticks
};
// Each thread of the process, in the order of their ids.
QList<ThreadUsage> threadUsage(qint64 pid);
