/*
 * Passes reads and writes to the INI file under one fixed section; a write that reports false
 * becomes a GatewayError for the caller.
 */
#include "core/settings.h"

#include "base/gatewayerror.h"

namespace {
const QByteArray kSection = QByteArrayLiteral("User");
}

QByteArray Settings::read(const QByteArray &key, const QByteArray &defaultValue) const {
    return m_file.readString(kSection, key, defaultValue);
}

void Settings::write(const QByteArray &key, const QByteArray &value) {
    if (!m_file.writeString(kSection, key, value))
        throw GatewayError(QStringLiteral("Unable to write to %1").arg(m_file.path()));
}
