#include "core/openaction.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// Some file systems mark every file executable, so the permission alone does
// not make a program: it must also begin like one.
bool isProgramFile(const QFileInfo &file) {
    if (!file.isFile() || !file.isExecutable())
        return false;
    QFile program(file.absoluteFilePath());
    if (!program.open(QIODevice::ReadOnly))
        return false;
    const QByteArray start = program.read(4);
    return start == "\x7f"
                    "ELF" ||
           start.startsWith("#!");
}

} // namespace

bool performOpenAction(const QByteArray &name) {
    const QString fileName = QFile::decodeName(name);
    const QFileInfo file(fileName);
    // The full path, so that a program beside us is never looked up on PATH instead.
    if (isProgramFile(file))
        return QProcess::startDetached(file.absoluteFilePath(), {});
    return QProcess::startDetached(QStringLiteral("xdg-open"), {fileName});
}
