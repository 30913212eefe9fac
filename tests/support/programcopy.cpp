#include "tests/support/programcopy.h"

#include "core/instancesocket.h"
#include "tests/support/openfiles.h"
#include "tests/support/testwait.h"

#include <QFile>
#include <QFileInfo>

// m_dir is declared before m_valid, so the folder exists when the copy is made.
ProgramCopy::ProgramCopy(const QString &program)
    : m_valid(m_dir.isValid() && QFile::copy(program, m_dir.filePath(QStringLiteral("borvane_gw")))) {}

QString ProgramCopy::instanceKey() const {
    return QFileInfo(programPath()).canonicalFilePath();
}

QString ProgramCopy::instanceSocketPath() const {
    // The leading :: picks the free function; without it the name would find this method.
    return ::instanceSocketPath(instanceKey());
}

// Ended as systemctl stop ends it, so that it leaves no socket or lock behind; killed when that fails.
ProgramCopy::~ProgramCopy() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(kWaitMs)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool ProgramCopy::start(const QStringList &arguments) {
    m_process.start(programPath(), arguments);
    return m_process.waitForStarted();
}

const QByteArray &ProgramCopy::standardError() {
    m_standardError += m_process.readAllStandardError();
    return m_standardError;
}

QList<QByteArray> ProgramCopy::standardErrorLinesWith(const QByteArray &text) {
    QList<QByteArray> found;
    for (const QByteArray &line : standardError().split('\n')) {
        if (line.contains(text))
            found.append(line);
    }
    return found;
}

bool ProgramCopy::holdsOpen(const QString &device) const {
    return processHoldsOpen(m_process.processId(), device);
}
