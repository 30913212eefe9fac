#include "device/portdevice.h"

namespace {

struct DeviceRange {
    int firstPort;
    int count;
    const char *stem;
};

constexpr DeviceRange kDeviceRanges[] = {{2, 16, "ttyACM"}, {18, 16, "ttyUSB"}, {34, 18, "ttyS"}};

} // namespace

QString deviceFolder() {
    QString folder = qEnvironmentVariable("BORVANE_GW_DEVICE_DIR");
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder.isEmpty() ? QStringLiteral("/dev") : folder;
}

QString portDevicePath(int portNumber) {
    for (const DeviceRange &range : kDeviceRanges) {
        // Port 20 gives 18 for ttyACM, past its 16 devices, then 2 for ttyUSB, hence ttyUSB2.
        const int index = portNumber - range.firstPort;
        if (index >= 0 && index < range.count)
            return deviceFolder() + QLatin1Char('/') + QLatin1String(range.stem) + QString::number(index);
    }
    return {};
}

int portOfDevice(const QString &path) {
    const QString prefix = deviceFolder() + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return 0;
    const QStringView name = QStringView(path).sliced(prefix.size());
    for (const DeviceRange &range : kDeviceRanges) {
        const QLatin1String stem(range.stem);
        if (!name.startsWith(stem))
            continue;
        bool isNumber = false;
        const int index = name.sliced(stem.size()).toInt(&isNumber);
        // Only the spelling portDevicePath gives: no sign, no leading zero.
        if (isNumber && index >= 0 && index < range.count &&
            name.sliced(stem.size()) == QString::number(index))
            return range.firstPort + index;
    }
    return 0;
}

QString portDeviceName(int portNumber) {
    const QString path = portDevicePath(portNumber);
    return path.isEmpty() ? QStringLiteral("COM%1").arg(portNumber) : path;
}
