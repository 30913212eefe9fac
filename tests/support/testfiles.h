#pragma once

#include <QByteArray>
#include <QString>

QByteArray readFileBytes(const QString &path);
void writeFileBytes(const QString &path, const QByteArray &bytes);
// For a name that need not be UTF-8 (QString names go through a lossy decoding).
void writeFileNamedByBytes(const QByteArray &fileName, const QByteArray &bytes, bool executable = false);
