#include "tests/support/programcopy.h"

#include "core/instancesocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

ProgramCopy::ProgramCopy(const QString &program)
    : m_valid(m_dir.isValid() && QFile::copy(program, m_dir.filePath(QStringLiteral("borvane_gw")))) {}

QString ProgramCopy::instanceKey() const {
    return QFileInfo(programPath()).canonicalFilePath();
}

QString ProgramCopy::instanceSocketPath() const {
    return ::instanceSocketPath(instanceKey());
}

ProgramCopy::~ProgramCopy() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool ProgramCopy::start(const QStringList &arguments) {
    m_process.start(programPath(), arguments);
    return m_process.waitForStarted();
}

bool ProgramCopy::holdsOpen(const QString &device) const {
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(m_process.processId()));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::System)) {
        if (QFile::symLinkTarget(fds.filePath(fd)) == device)
            return true;
    }
    return false;
}
