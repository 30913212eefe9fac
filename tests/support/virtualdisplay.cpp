/*
 * Runs an Xvfb process for the object's lifetime and turns window queries and clicks into runs of
 * xdotool. The display name stays empty unless the server reported one, which is what isValid()
 * tests, and environment() hands it to the programs under test and to xdotool alike. Each query
 * blocks until its process ends, and a failed one becomes an empty text, an invalid size or false.
 */
#include "tests/support/virtualdisplay.h"

#include "tests/support/testwait.h"

#include <QRegularExpression>

VirtualDisplay::VirtualDisplay() {
    // Xvfb chooses a free display itself and names it on standard output.
    m_server.start(QStringLiteral("Xvfb"),
                   {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                    QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
                    QStringLiteral("tcp")});
    if (!m_server.waitForStarted(kWaitMs))
        return;
    QByteArray named;
    // The number may come in pieces, so reading goes on to the newline: "5" and a newline become
    // ":5". The wait also fails when the server exits, which ends the loop and leaves the display
    // empty.
    while (!named.contains('\n') && m_server.waitForReadyRead(kWaitMs))
        named += m_server.readAllStandardOutput();
    if (named.contains('\n'))
        m_display = QLatin1Char(':') + QString::fromLatin1(named.trimmed());
}

VirtualDisplay::~VirtualDisplay() {
    if (m_server.state() == QProcess::NotRunning)
        return;
    m_server.terminate(); // so that it removes its lock file and socket
    if (!m_server.waitForFinished(kWaitMs))
        m_server.kill();
}

QProcessEnvironment VirtualDisplay::environment(QProcessEnvironment base) const {
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return base;
}

std::optional<QByteArray> VirtualDisplay::xdotool(const QStringList &arguments) const {
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(QStringLiteral("xdotool"), arguments);
    // The wait also returns false when xdotool can't be started, so a missing program gives no
    // value, like a failed command.
    if (!tool.waitForFinished(kWaitMs) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

QString VirtualDisplay::shownWindow(qint64 pid, const QString &title) const {
    // xdotool takes the name as a regular expression, so the title is escaped and anchored: "Log"
    // does not find "Log (2)". Of several matches the first is used.
    const std::optional<QByteArray> found =
        xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                 QString::number(pid), QStringLiteral("--name"),
                 QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
    return QString::fromLatin1(found.value_or(QByteArray()).split('\n').value(0));
}

QSize VirtualDisplay::windowSize(const QString &window) const {
    QSize size;
    const QList<QByteArray> lines =
        xdotool({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window})
            .value_or(QByteArray())
            .split('\n');
    // Other lines are skipped; "WIDTH=640" gives 640 from position 6. The size stays invalid
    // unless both values are found.
    for (const QByteArray &line : lines) {
        if (line.startsWith("WIDTH="))
            size.setWidth(line.mid(6).toInt());
        else if (line.startsWith("HEIGHT="))
            size.setHeight(line.mid(7).toInt());
    }
    return size;
}

bool VirtualDisplay::click(const QString &window, QPoint spot) const {
    return xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                    QString::number(spot.x()), QString::number(spot.y()), QStringLiteral("click"),
                    QStringLiteral("1")})
        .has_value();
}
