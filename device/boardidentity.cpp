#include "device/boardidentity.h"

#include "device/portdevice.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSettings>

namespace {

// The board's name as users know it: the product's description, else its maker.
QString boardName(const QString &description, const QString &manufacturer) {
    return description.trimmed().isEmpty() ? manufacturer.trimmed() : description.trimmed();
}

BoardIdentity fromSystem(const QString &devicePath) {
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        if (port.systemLocation() == devicePath)
            return {boardName(port.description(), port.manufacturer()), port.serialNumber()};
    }
    return {};
}

BoardIdentity fromBoardsFile(const QString &devicePath) {
    const QSettings boards(deviceFolder() + QStringLiteral("/boards.ini"), QSettings::IniFormat);
    const QString section = QFileInfo(devicePath).fileName() + QLatin1Char('/');
    return {boardName(boards.value(section + QStringLiteral("Description")).toString(),
                      boards.value(section + QStringLiteral("Manufacturer")).toString()),
            boards.value(section + QStringLiteral("SerialNumber")).toString()};
}

} // namespace

BoardIdentity boardIdentity(const QString &devicePath) {
    if (devicePath.isEmpty() || !QFileInfo::exists(devicePath))
        return {};
    return qEnvironmentVariableIsSet("BORVANE_GW_DEVICE_DIR") ? fromBoardsFile(devicePath)
                                                              : fromSystem(devicePath);
}
