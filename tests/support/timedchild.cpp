/*
 * Starts a child with posix_spawn, waits for its end on a process descriptor and reaps it with
 * wait4, which also reports its CPU time. waitForEnd() fills in the results and clears m_pid, and
 * the destructor calls it with no time left if a child is still unreaped. Standard error goes to a
 * temporary file, so the child can't block on a full pipe.
 */
#include "tests/support/timedchild.h"

#include <QFile>

#include <climits>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

TimedChild::~TimedChild() {
    if (m_pid > 0)
        waitForEnd(QDeadlineTimer(0));
}

bool TimedChild::start(const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &environment) {
    if (!m_error.open())
        return false;
    // argv and envp only point into these byte arrays, so both lists must live until the spawn
    // call, and each vector must end with a null pointer.
    QList<QByteArray> texts{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        texts.append(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    QList<QByteArray> variables;
    for (const QString &variable : environment.toStringList())
        variables.append(variable.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    m_started.start();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, m_error.handle(), 2);
    const int failed = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        m_pid = -1;
        return false;
    }
    m_pidFd = int(::syscall(SYS_pidfd_open, m_pid, 0));
    return m_pidFd >= 0;
}

bool TimedChild::waitForEnd(const QDeadlineTimer &deadline) {
    if (m_pid <= 0)
        return false;
    pollfd entry{m_pidFd, POLLIN, 0};
    int ready;
    // A deadline that never expires gives -1, which poll takes as no limit. A signal restarts the
    // wait with the time then left.
    do
        ready = ::poll(&entry, 1, int(std::min<qint64>(deadline.remainingTime(), INT_MAX)));
    while (ready < 0 && errno == EINTR);
    const bool ended = ready > 0;
    if (!ended)
        ::kill(m_pid, SIGKILL);
    // Reaping is needed after a kill too, or the child would stay a zombie.
    int status = 0;
    rusage usage{};
    ::wait4(m_pid, &status, 0, &usage);
    m_seconds = double(m_started.nsecsElapsed()) / 1e9;
    ::close(m_pidFd);
    // A second call now returns false and can't signal a process that has since been given the
    // same number.
    m_pid = -1;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // 1 s 250,000 µs of user time and 0 s 500,000 µs of system time give 1 + 0.75 = 1.75.
    m_cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return ended;
}

QByteArray TimedChild::standardError() const {
    QFile file(m_error.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
