#include "device/seriallink.h"

SerialLink::SerialLink(QObject *parent)
    : QObject(parent) {}

SerialLink::~SerialLink() = default;

bool SerialLink::open() {
    m_errorString = QStringLiteral("Cannot open port 'COM%1'").arg(m_port);
    return false;
}

void SerialLink::close() {}

bool SerialLink::isOpen() const {
    return false;
}

QByteArray SerialLink::readLine() {
    return {};
}

qint64 SerialLink::write(const QByteArray &) {
    return -1;
}

void SerialLink::purgeTransmit() {}
