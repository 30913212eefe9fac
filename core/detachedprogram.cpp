#include "core/detachedprogram.h"

#include "base/filenamebytes.h"

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The program file to start: a name with "/" as it stands, else the first match on PATH.
QByteArray programPath(const QByteArray &program) {
    if (program.contains('/'))
        return program;
    for (const QByteArray &folder : qgetenv("PATH").split(':')) {
        const QByteArray candidate = (folder.isEmpty() ? QByteArray(".") : folder) + '/' + program;
        if (isExecutableFile(candidate))
            return candidate;
    }
    return {};
}

// Runs in the grandchild, between fork and exec: only async-signal-safe calls.
[[noreturn]] void execute(const char *path, char *const *argv, int errorPipe) {
    ::setsid();
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(path, argv, environ);
    const int error = errno;
    (void)!::write(errorPipe, &error, sizeof error);
    ::_exit(127);
}

} // namespace

bool startDetachedProgram(const QByteArray &program, const QList<QByteArray> &arguments) {
    const QByteArray path = programPath(program);
    if (path.isEmpty())
        return false;
    // Everything the children use is made before the fork.
    QList<QByteArray> words{path};
    words += arguments;
    std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        return false;
    // The middle child ends at once, so the program is nobody's child to wait for.
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(errorPipe[0]);
        const pid_t started = ::fork();
        if (started == 0)
            execute(path.constData(), argv.data(), errorPipe[1]);
        ::_exit(started < 0 ? 1 : 0);
    }
    ::close(errorPipe[1]);
    int status = 0;
    while (middle > 0 && ::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without a word when exec succeeded.
    int execError = 0;
    ssize_t got = 0;
    do {
        got = ::read(errorPipe[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    return middle > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}
