/*
 * Sits in as Qt's message handler while a DisplayCheck exists: a fatal message ends the process at
 * once with a line about the display, and other messages queue in a list. The destructor puts the
 * earlier handler back and then replays the queue through it, in order of arrival.
 */
#include "app/displaycheck.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>

#include <unistd.h>

namespace {

struct HeldMessage {
    QtMsgType type;
    // A copy, since the context's pointer need not outlive the handler call.
    QByteArray category;
    QString text;
};

QList<HeldMessage> heldMessages;

QByteArray displayName() {
    const QByteArray x11 = qgetenv("DISPLAY");
    return x11.isEmpty() ? qgetenv("WAYLAND_DISPLAY") : x11;
}

void holdOrEnd(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type != QtFatalMsg) {
        heldMessages.append({type, context.category, text});
        return;
    }
    const QByteArray name = displayName();
    const QByteArray problem = name.isEmpty() ? QByteArray("no display to open (DISPLAY is not set)")
                                              : "cannot open the display " + name;
    std::fprintf(stderr, "borvane_gw: %s; start it in a desktop session or with QT_QPA_PLATFORM=offscreen\n",
                 problem.constData());
    std::fflush(stderr);
    ::_exit(1); // no abort, no core file
}

} // namespace

DisplayCheck::DisplayCheck()
    : m_previous(qInstallMessageHandler(holdOrEnd)) {}

DisplayCheck::~DisplayCheck() {
    // Restored before the replay; otherwise qt_message_output would come back to holdOrEnd and
    // queue the messages again.
    qInstallMessageHandler(m_previous);
    for (const HeldMessage &message : std::exchange(heldMessages, {})) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        qt_message_output(message.type, context, message.text);
    }
}
