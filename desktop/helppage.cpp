/*
 * Tries two places relative to the program's folder, in order, and returns the first that is a
 * file, with its ".." resolved.
 */
#include "desktop/helppage.h"

#include <QDir>
#include <QFileInfo>

QString helpPagePath(const QString &programPath) {
    const QDir programFolder = QFileInfo(programPath).absoluteDir();
    for (const QString &candidate :
         {programFolder.filePath(QStringLiteral("help.html")),
          programFolder.filePath(QStringLiteral("../share/doc/borvane-gw/help.html"))}) {
        if (QFileInfo(candidate).isFile())
            return QDir::cleanPath(candidate);
    }
    return {};
}
