#pragma once

#include <QIcon>

// The program's icon, a board linked to the web: the PNG sizes rendered from
// icons/borvane-gw.svg, one picture for the window and the tray.
QIcon appIcon();
