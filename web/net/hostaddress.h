#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <optional>

// The address of a host that needs no name lookup: "localhost" in any letter
// case is 127.0.0.1, a dotted IPv4 address stands for itself. Empty for every
// other name, which goes to the system's resolver.
std::optional<QHostAddress> addressWithoutLookup(const QByteArray &host);
