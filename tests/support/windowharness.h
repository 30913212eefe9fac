#pragma once

#include "core/borvanegate.h"
#include "core/commandsequence.h"
#include "core/instanceclaim.h"
#include "core/instancesocket.h"
#include "tests/support/testwait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// A main window in a temporary folder of its own, its error boxes captured.
class WindowHarness final {
public:
    WindowHarness() { QVERIFY(m_dir.isValid()); }

    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString settingsPath() const { return filePath(QStringLiteral("borvane_gw.ini")); }
    QString dataLogPath() const {
        return m_dataLogPath.isEmpty() ? filePath(QStringLiteral("borvane_gw.log")) : m_dataLogPath;
    }
    // Before start(): the data log somewhere else, a place that cannot be written, say.
    void setDataLogPath(const QString &path) { m_dataLogPath = path; }
    // Before start(): a settings file beside the program that the window is told it does not read.
    void setIgnoredSettingsPath(const QString &path) { m_ignoredSettingsPath = path; }
    // Before start(): the window takes the hand-overs of second starts of this key.
    void setInstanceKey(const QString &key) { m_instanceKey = key; }

    TfrmMain &start(const QList<QByteArray> &arguments = {}, bool trayAvailable = false) {
        WindowEnvironment environment;
        environment.programPath = filePath(QStringLiteral("borvane_gw"));
        if (!m_instanceKey.isEmpty()) {
            InstanceClaim claim = claimInstance(QFile::encodeName(instanceSocketPath(m_instanceKey)),
                                                QDeadlineTimer(std::chrono::seconds(5)));
            if (claim.outcome == InstanceClaim::Outcome::First)
                environment.instanceServer = std::move(claim.socket);
        }
        environment.files = {settingsPath(), dataLogPath(), m_ignoredSettingsPath};
        environment.startupArguments = arguments;
        trayPresent = trayAvailable;
        environment.trayAvailable = [this] { return trayPresent; };
        environment.showErrorBox = [this](const QString &caption, const QString &text) {
            captions.append(caption);
            errors.append(text);
        };
        m_window = std::make_unique<TfrmMain>(std::move(environment));
        return *m_window;
    }

    TfrmMain &window() const { return *m_window; }
    // Stops the dispatcher's one-second tick, which would take queued entries away before a slow
    // test looks at them.
    void holdDispatcher() const { control<QTimer>("Timer2")->stop(); }
    // Every command handed to the window ran, its pause and drain included.
    bool waitForCommands() const {
        return QTest::qWaitFor([this] { return m_window->commandSequence().isIdle(); }, kWaitMs);
    }
    // As the program ends: the window and everything it owns go.
    void closeWindow() { m_window.reset(); }

    template<typename Control> Control *control(const char *name) const {
        auto *found = m_window->findChild<Control *>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    QComboBox *cboPort() const { return control<QComboBox>("cboPort"); }
    QLineEdit *edit(const char *name) const { return control<QLineEdit>(name); }
    QCheckBox *check(const char *name) const { return control<QCheckBox>(name); }
    QPushButton *button(const char *name) const { return control<QPushButton>(name); }
    QLabel *label(const char *name) const { return control<QLabel>(name); }

    // The log lines without their leading timestamp text (tests use the C locale's format).
    QList<QByteArray> logTexts() const {
        QList<QByteArray> texts;
        const ActivityLog &log = m_window->activityLog();
        for (qsizetype i = 0; i < log.lineCount(); ++i)
            texts.append(withoutTimestamp(log.line(i)));
        return texts;
    }

    static QByteArray withoutTimestamp(const QByteArray &line);

    // Whether the window finds a tray host; a test may change it while the window runs.
    bool trayPresent = false;
    QStringList captions;
    QStringList errors;

private:
    QTemporaryDir m_dir;
    QString m_dataLogPath;
    QString m_ignoredSettingsPath;
    QString m_instanceKey;
    std::unique_ptr<TfrmMain> m_window;
};
