#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// Where the broker is, from the Broker setting "mqtt://host[:port]" or "mqtts://host[:port]".
struct BrokerAddress {
    static constexpr quint16 kPlainPort = 1883;
    static constexpr quint16 kTlsPort = 8883;

    bool tls = false;
    // A name, a dotted address, or an IPv6 address without its brackets.
    QByteArray host;
    quint16 port = kPlainPort;
};

// The address, or why the text is not one (a sentence for the activity log).
std::variant<BrokerAddress, QString> parseBrokerAddress(const QByteArray &text);
