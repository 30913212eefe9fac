#include "desktop/traytooltip.h"

#include "base/textutil.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>

namespace TrayToolTip {

QString text(const QByteArray &line, bool hostDrawsText) {
    QString shown = displayText(line);
    if (shown.size() > kMaxLength) {
        qsizetype length = kMaxLength;
        // A character outside the basic plane is kept whole or left out.
        if (shown.at(length - 1).isHighSurrogate())
            --length;
        shown.truncate(length);
    }
    if (shown.isEmpty() || hostDrawsText)
        return shown;
    // Kept on its lines as they are: rich text would otherwise be wrapped at a quarter of the screen.
    return QStringLiteral("<p style=\"white-space:pre\">") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}

bool hostDrawsText() {
    static constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface() ||
        !bus.interface()->isServiceRegistered(QLatin1String(kWatcher)))
        return false;
    QDBusInterface watcher(QLatin1String(kWatcher), QStringLiteral("/StatusNotifierWatcher"),
                           QLatin1String(kWatcher), bus);
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

} // namespace TrayToolTip
