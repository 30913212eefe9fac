#pragma once

#include <QString>

// The folder that holds the serial devices: BORVANE_GW_DEVICE_DIR when set, else /dev.
QString deviceFolder();

// The device that port number n opens: 2 to 17 are ttyACM0 to ttyACM15, 18 to 33
// ttyUSB0 to ttyUSB15, 34 to 51 ttyS0 to ttyS17. Empty when no device has the number.
QString portDevicePath(int portNumber);

// The port number that opens the device at path; 0 when none does.
int portOfDevice(const QString &path);

// How messages name port number n: its device, or "COM" and the number when it has none.
QString portDeviceName(int portNumber);
