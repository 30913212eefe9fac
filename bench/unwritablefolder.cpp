#include "bench/unwritablefolder.h"

#include <QDir>
#include <QFile>

bool UnwritableFolder::begin() {
    // Made beside and renamed into place, so the path is never missing in between.
    QFile blocker(m_path + QStringLiteral(".blocker"));
    if (!blocker.open(QIODevice::WriteOnly))
        return false;
    blocker.close();
    return QDir().rename(m_path, away()) && QDir().rename(blocker.fileName(), m_path);
}

bool UnwritableFolder::end() {
    return QFile::remove(m_path) && QDir().rename(away(), m_path);
}
