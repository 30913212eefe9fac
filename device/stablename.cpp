#include "device/stablename.h"

#include "device/portdevice.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Where the link leads, one step: udev's links are relative ("../../ttyACM0") and lead to the
// device's own name, which may itself be a link (a test's pseudo-terminal).
QString linkTarget(const QString &link) {
    const QFileInfo info(link);
    return info.isSymLink() ? QDir::cleanPath(info.symLinkTarget()) : QString();
}

} // namespace

QString stableNameFolder() {
    return deviceFolder() + QStringLiteral("/serial/by-id");
}

QString stableNameOf(const QString &devicePath) {
    if (devicePath.isEmpty())
        return {};
    const QString device = QDir::cleanPath(devicePath);
    const QDir folder(stableNameFolder());
    for (const QString &name :
         folder.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString link = folder.filePath(name);
        if (linkTarget(link) == device)
            return link;
    }
    return {};
}

int portOfStableName(const QString &stableName) {
    const QString device = linkTarget(stableName);
    return QFileInfo::exists(device) ? portOfDevice(device) : 0;
}

QString shownStableName(const QString &stableName) {
    return QFileInfo(stableName).fileName();
}
