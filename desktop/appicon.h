#pragma once

#include <QIcon>

// The program's icon, drawn at the sizes a window and a tray ask for.
QIcon appIcon();
