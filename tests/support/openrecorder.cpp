/*
 * Puts a small shell script in front of the real xdg-open for this process and the children it
 * starts; the destructor gives back the old PATH but leaves the files in the folder.
 */
#include "tests/support/openrecorder.h"

#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>

OpenRecorder::OpenRecorder(const QString &folder)
    : m_record(QDir(folder).filePath(QStringLiteral("xdg-open.record")))
    , m_oldPath(qgetenv("PATH")) {
    const QString script = QDir(folder).filePath(QStringLiteral("xdg-open"));
    // The record's path stands in single quotes in the script, so a folder name with spaces works.
    writeFileBytes(script,
                   "#!/bin/sh\n{ printf '<%s>' \"$@\"; echo; } >> '" + QFile::encodeName(m_record) + "'\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFile::ExeUser);
    qputenv("PATH", QFile::encodeName(folder) + ':' + m_oldPath);
}

OpenRecorder::~OpenRecorder() {
    qputenv("PATH", m_oldPath);
}

QByteArray OpenRecorder::record() const {
    return readFileBytes(m_record);
}

void OpenRecorder::clear() const {
    QFile::remove(m_record);
}
