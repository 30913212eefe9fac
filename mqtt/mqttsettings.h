#pragma once

#include "mqtt/brokeraddress.h"

#include <QByteArray>
#include <QString>

#include <variant>

// The values of the settings file's [Mqtt] section, as they stand.
struct MqttSettingValues {
    QByteArray broker;
    QByteArray topic;
    QByteArray clientId;
    QByteArray username;
    QByteArray password;
};

// What the client connects with, the defaults filled in.
struct MqttSettings {
    // The Broker setting as written, for the log.
    QByteArray broker;
    BrokerAddress address;
    // The prefix of every topic, without a trailing slash.
    QByteArray topic;
    QByteArray clientId;
    QByteArray username;
    QByteArray password;

    QByteArray lineTopic() const { return topic + "/line"; }
    QByteArray commandTopic() const { return topic + "/command"; }
    QByteArray statusTopic() const { return topic + "/status"; }
    QByteArray portTopic() const { return topic + "/port"; }
};

// MQTT is off: no Broker setting.
struct MqttOff {};

// The settings, MQTT off, or why they cannot be used (one sentence for the log).
// Topic defaults to "borvane/<host name>", ClientId to one made of the host name
// and the program's path, so that two copies on one computer do not push each
// other off the broker.
std::variant<MqttSettings, MqttOff, QString>
mqttSettings(const MqttSettingValues &values, const QByteArray &hostName, const QString &programPath);

// Whether other users can read the file: a stored password should not be.
bool readableByOthers(const QString &path);
