#pragma once

#include <QByteArray>
#include <QString>

QByteArray readFileBytes(const QString &path);
void writeFileBytes(const QString &path, const QByteArray &bytes);
