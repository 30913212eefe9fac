/*
 * Holds back Qt's messages while a DisplayCheck exists and turns a fatal one into a single line on
 * standard error and exit code 1. The constructor installs holdOrEnd, which stores the other
 * messages in heldMessages; at a fatal one it searches those for the names of unknown platforms,
 * so it needs them to come before the fatal message. The destructor puts the former handler back
 * and replays the list through it in the order held.
 */
#include "app/displaycheck.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdio>

#include <unistd.h>

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QList<HeldMessage> heldMessages;

// DISPLAY wins when both are set, and one set to nothing counts as not set.
QByteArray displayName() {
    const QByteArray x11 = qgetenv("DISPLAY");
    return x11.isEmpty() ? qgetenv("WAYLAND_DISPLAY") : x11;
}

// The platforms that Qt was asked for and has no plugin of, when it found none of
// them: a mistyped QT_QPA_PLATFORM, which no display would mend.
QStringList unknownPlatforms() {
    static const QRegularExpression notFound(
        QStringLiteral("^Could not find the Qt platform plugin \"([^\"]*)\""));
    QStringList unknown;
    for (const HeldMessage &message : std::as_const(heldMessages)) {
        if (message.category != "qt.qpa.plugin")
            continue;
        if (message.text.startsWith(QLatin1String("Could not load the Qt platform plugin")))
            return {}; // one was there and failed: its display is what is missing
        if (const QRegularExpressionMatch match = notFound.match(message.text); match.hasMatch())
            unknown.append(match.captured(1));
    }
    return unknown;
}

// The list that Qt's fatal message ends with.
QString availablePlatforms(const QString &fatalText) {
    // The match runs to the last full stop of the line: from "Available platform plugins are:
    // offscreen, xcb." it takes "offscreen, xcb". Without a match the result is empty.
    static const QRegularExpression available(QStringLiteral("Available platform plugins are: ([^\n]*)\\."));
    return available.match(fatalText).captured(1);
}

QByteArray displayProblem() {
    const QByteArray name = displayName();
    const QByteArray problem = name.isEmpty() ? QByteArray("no display to open (DISPLAY is not set)")
                                              : "cannot open the display " + name;
    return problem + "; start it in a desktop session or with QT_QPA_PLATFORM=offscreen";
}

void holdOrEnd(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type != QtFatalMsg) {
        // The category is copied into the list, since the pointer in the context need not outlive
        // this call.
        heldMessages.append({type, context.category, text});
        return;
    }
    const QStringList unknown = unknownPlatforms();
    const QString available = availablePlatforms(text);
    // The platform is blamed only when both the wrong names and the list of plugins were found;
    // otherwise the display is.
    const QByteArray problem =
        unknown.isEmpty() || available.isEmpty()
            ? displayProblem()
            : QStringLiteral("unknown platform%1 \"%2\" in QT_QPA_PLATFORM; the available ones are: %3")
                  .arg(unknown.size() > 1 ? QStringLiteral("s") : QString(),
                       unknown.join(QLatin1String("\", \"")), available)
                  .toLocal8Bit();
    std::fprintf(stderr, "borvane_gw: %s\n", problem.constData());
    std::fflush(stderr);
    ::_exit(1); // no abort, no core file
}

} // namespace

DisplayCheck::DisplayCheck()
    : m_previous(qInstallMessageHandler(holdOrEnd)) {}

DisplayCheck::~DisplayCheck() {
    // Must come before the replay: with holdOrEnd still installed, each replayed message would
    // only be held again.
    qInstallMessageHandler(m_previous);
    for (const HeldMessage &message : std::exchange(heldMessages, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}
