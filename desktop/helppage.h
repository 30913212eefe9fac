#pragma once

#include <QString>

// The help page that the "Help" link opens: help.html beside the program, as
// the build leaves it, else the one installed with it (<prefix>/bin/borvane_gw
// has <prefix>/share/doc/borvane-gw/help.html). Empty when neither exists.
QString helpPagePath(const QString &programPath);
