#include "desktop/appicon.h"

#include <QDir>

// Outside any namespace, as the resource system wants.
static void loadIconResources() {
    Q_INIT_RESOURCE(icons); // the resources live in a static library
}

QIcon appIcon() {
    loadIconResources();
    QIcon icon;
    const QDir sizes(QStringLiteral(":/icons/icons"));
    for (const QString &name : sizes.entryList(QDir::Files))
        icon.addFile(sizes.filePath(name));
    return icon;
}
