// The Broker setting of the [Mqtt] section turned into the broker's address.
#include "fuzz/fuzzcheck.h"
#include "mqtt/brokeraddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray text = fuzzBytes(data, size);
    const std::variant<BrokerAddress, QString> parsed = parseBrokerAddress(text);
    if (const QString *error = std::get_if<QString>(&parsed)) {
        fuzzCheck(!error->isEmpty(), "a refusal says why");
        return 0;
    }
    const BrokerAddress &address = std::get<BrokerAddress>(parsed);
    const QByteArray scheme = text.left(text.indexOf("://")).toLower();
    fuzzCheck(scheme == (address.tls ? "mqtts" : "mqtt"), "TLS exactly for mqtts://, plain for mqtt://");
    fuzzCheck(!address.host.isEmpty() && address.port > 0, "a host and a port 1 to 65535");
    for (char c : address.host)
        fuzzCheck(c > ' ' && c != '/' && c != '@' && c != '?' && c != '#',
                  "no blank, control or URL delimiter in the host");
    fuzzCheck(text.contains(address.host), "the host as it was written");
    return 0;
}
