#pragma once

#include <QString>

// True while the process holds the file open (one of its descriptors points to it).
bool processHoldsOpen(qint64 pid, const QString &path);
