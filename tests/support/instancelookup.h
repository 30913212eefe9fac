#pragma once

#include <QString>

// Looks at an instance socket without taking it: whether a copy of this user's
// listens there, and whether any server does (a stale socket counts as none).
bool instanceListensAt(const QString &socketPath);
bool instanceSocketHeld(const QString &socketPath);
