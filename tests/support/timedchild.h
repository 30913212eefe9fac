#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryFile>

#include <sys/types.h>

// A program run as a child process whose end, exit code, standard error and CPU
// time the test reads (QProcess gives no CPU time). Waiting blocks, without
// running events, until the child ends or the deadline passes; then it is killed.
class TimedChild final {
public:
    TimedChild() = default;
    ~TimedChild();
    TimedChild(const TimedChild &) = delete;
    TimedChild &operator=(const TimedChild &) = delete;

    bool start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // True when the child ended by itself before the deadline.
    bool waitForEnd(const QDeadlineTimer &deadline);

    // The exit code, or -1 when a signal ended it.
    int exitCode() const { return m_exitCode; }
    // User and system time the child used, in seconds.
    double cpuSeconds() const { return m_cpuSeconds; }
    // From its start to its end, in seconds.
    double seconds() const { return m_seconds; }
    QByteArray standardError() const;

private:
    pid_t m_pid = -1;
    int m_pidFd = -1;
    int m_exitCode = -1;
    double m_cpuSeconds = 0;
    double m_seconds = 0;
    QElapsedTimer m_started;
    QTemporaryFile m_error;
};
