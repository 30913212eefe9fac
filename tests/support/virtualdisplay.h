#pragma once

#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>

#include <optional>

// An X server of the test's own (Xvfb on a free display) and the pointer on it
// (xdotool), so that a test can click on the real program's window as a user does.
class VirtualDisplay final {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    bool isValid() const { return !m_display.isEmpty(); }
    // What a program needs to show its windows here.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    // The shown window of the process with this title, or an empty text.
    QString shownWindow(qint64 pid, const QString &title) const;
    QSize windowSize(const QString &window) const;
    // A left click at the spot of the window.
    bool click(const QString &window, QPoint spot) const;

private:
    // What xdotool prints for the arguments; nothing when it fails.
    std::optional<QByteArray> xdotool(const QStringList &arguments) const;

    QProcess m_server;
    QString m_display;
};
