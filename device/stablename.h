#pragma once

#include <QString>

// Stable names of serial devices: the links that udev keeps in serial/by-id for every USB serial
// device, named after its maker, product and serial number, that lead to whichever device the
// board has now. They live in the device folder, so BORVANE_GW_DEVICE_DIR moves them too.

// The folder of the links.
QString stableNameFolder();
// The link (its full path) that leads to the device; empty when the device has none.
QString stableNameOf(const QString &devicePath);
// The port number whose device the link leads to now; 0 when the link or its device is gone, or
// the device is none of the port list's.
int portOfStableName(const QString &stableName);
// How messages name a stable name: the link's own name.
QString shownStableName(const QString &stableName);
