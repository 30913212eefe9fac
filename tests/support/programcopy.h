#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The real program, copied into a folder of its own, so that its settings and
// data log files are the test's. Started as a process; ended with the object.
class ProgramCopy final {
public:
    // The program the tests were built with, unless another is named.
    explicit ProgramCopy(const QString &program = qEnvironmentVariable("GATEWAY_PROGRAM"));
    ~ProgramCopy();
    ProgramCopy(const ProgramCopy &) = delete;
    ProgramCopy &operator=(const ProgramCopy &) = delete;

    bool isValid() const { return m_valid; }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString settingsPath() const { return filePath(QStringLiteral("borvane_gw.ini")); }
    QString programPath() const { return filePath(QStringLiteral("borvane_gw")); }
    // What a second start of this copy looks for, and where it finds it.
    QString instanceKey() const;
    QString instanceSocketPath() const;

    bool start(const QStringList &arguments = {});
    QProcess &process() { return m_process; }
    // What it wrote to standard error so far, unless its channels are forwarded.
    const QByteArray &standardError();
    // The lines of its standard error so far that hold the text.
    QList<QByteArray> standardErrorLinesWith(const QByteArray &text);
    // True once the started copy holds the device open.
    bool holdsOpen(const QString &device) const;

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    QProcess m_process;
    QByteArray m_standardError;
};
