#include "tests/support/programcopy.h"

#include <QFile>

ProgramCopy::ProgramCopy(const QString &program)
    : m_valid(m_dir.isValid() && QFile::copy(program, m_dir.filePath(QStringLiteral("borvane_gw")))) {}

ProgramCopy::~ProgramCopy() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool ProgramCopy::start(const QStringList &arguments) {
    m_process.start(filePath(QStringLiteral("borvane_gw")), arguments);
    return m_process.waitForStarted();
}
