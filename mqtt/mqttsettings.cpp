/*
 * Turns the raw setting values into what the client connects with, or says that MQTT is off or why
 * the values are unusable. An empty broker ends it first, then the address and the topic are
 * checked. Client id, username and password are passed on unchecked.
 */
#include "mqtt/mqttsettings.h"

#include <QCryptographicHash>
#include <QFile>

namespace {

// MQTT allows any UTF-8 in a topic but these: the wildcards would subscribe to
// other topics, and a NUL ends the topic for many brokers.
bool isTopicPrefix(const QByteArray &topic) {
    // Bytes that are not UTF-8 become replacement characters in the round trip, so the result
    // differs and the topic is refused.
    return !topic.isEmpty() && !topic.contains('+') && !topic.contains('#') && !topic.contains('\0') &&
           QString::fromUtf8(topic).toUtf8() == topic;
}

} // namespace

std::variant<MqttSettings, MqttOff, QString>
mqttSettings(const MqttSettingValues &values, const QByteArray &hostName, const QString &programPath) {
    if (values.broker.isEmpty())
        return MqttOff{};
    const QString broker = QString::fromUtf8(values.broker);
    std::variant<BrokerAddress, QString> address = parseBrokerAddress(values.broker);
    if (const QString *error = std::get_if<QString>(&address))
        return QStringLiteral("MQTT: the Broker setting \"%1\" is not used: %2").arg(broker, *error);
    MqttSettings settings;
    settings.broker = values.broker;
    settings.address = std::get<BrokerAddress>(address);
    settings.topic = values.topic.isEmpty() ? "borvane/" + hostName : values.topic;
    // "home//" becomes "home", but a lone "/" stays, so trimming never empties the topic.
    while (settings.topic.size() > 1 && settings.topic.endsWith('/'))
        settings.topic.chop(1);
    if (!isTopicPrefix(settings.topic))
        return QStringLiteral(
                   "MQTT: the Topic setting \"%1\" is not used: a topic prefix has no + or # and is "
                   "UTF-8 text")
            .arg(QString::fromUtf8(settings.topic));
    // Eight hex digits, the first four bytes of the digest; the same path gives the same id at
    // each start.
    const QByteArray pathHash =
        QCryptographicHash::hash(QFile::encodeName(programPath), QCryptographicHash::Sha256).toHex().left(8);
    settings.clientId = values.clientId.isEmpty() ? "borvane-" + hostName + '-' + pathHash : values.clientId;
    settings.username = values.username;
    settings.password = values.password;
    return settings;
}

bool readableByOthers(const QString &path) {
    // Either bit is enough: mode 0640 counts as readable through the group, 0600 does not.
    return QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther);
}
