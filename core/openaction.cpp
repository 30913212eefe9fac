#include "core/openaction.h"

#include "base/filenamebytes.h"
#include "core/detachedprogram.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// Some file systems mark every file executable, so the permission alone does
// not make a program: it must also begin like one.
bool isProgramFile(const QByteArray &path) {
    if (!isExecutableFile(path))
        return false;
    const int program = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (program < 0)
        return false;
    char start[4] = {};
    const ssize_t got = ::read(program, start, sizeof start);
    ::close(program);
    const QByteArrayView begun(start, got > 0 ? got : 0);
    return begun == "\x7f"
                    "ELF" ||
           begun.startsWith("#!");
}

} // namespace

bool performOpenAction(const QByteArray &name) {
    const QByteArray path = absoluteFileName(name);
    // The full path, so that a program beside us is never looked up on PATH instead.
    if (isProgramFile(path))
        return startDetachedProgram(path, {});
    // An address never begins with "-": such a name is a file, which xdg-open must not take for an option.
    return startDetachedProgram("xdg-open", {name.startsWith('-') ? path : name});
}
