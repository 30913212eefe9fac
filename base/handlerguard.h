#pragma once

#include "base/gatewayerror.h"

#include <QString>

#include <functional>

using ErrorSink = std::function<void(const QString &message)>;

// Runs one event handler; a failed step ends it and its message goes to the
// sink. Nothing escapes into the event loop. True when the handler completed.
template<typename Handler> bool runGuarded(const ErrorSink &sink, Handler &&handler) noexcept {
    try {
        handler();
        return true;
    } catch (const GatewayError &error) {
        sink(error.message());
    } catch (const std::exception &error) {
        sink(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        sink(QStringLiteral("Unexpected error"));
    }
    return false;
}
