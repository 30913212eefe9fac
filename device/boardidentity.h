#pragma once

#include <QString>

// What the system knows of the board on a serial device. Empty for a device without a USB identity
// (a built-in port, a pseudo-terminal).
struct BoardIdentity {
    QString name;
    QString serialNumber;
};

// From the system's USB data for the device. Under BORVANE_GW_DEVICE_DIR, whose devices have none,
// from the file boards.ini in that folder: the section named after the device's file name gives
// Description (or Manufacturer) and SerialNumber.
BoardIdentity boardIdentity(const QString &devicePath);
