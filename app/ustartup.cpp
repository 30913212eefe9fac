#include "app/ustartup.h"

#include "core/handoverrecord.h"
#include "core/instancesocket.h"

#include <QLocalSocket>

namespace {

bool writeAll(QLocalSocket &instance, const QByteArray &message) {
    if (instance.write(message) != message.size())
        return false;
    while (instance.bytesToWrite() > 0) {
        if (!instance.waitForBytesWritten(-1))
            return false;
    }
    return true;
}

} // namespace

namespace UStartup {

std::unique_ptr<QLocalSocket> FindPrevInstance(const QString &socketPath) {
    return lookUpInstance(socketPath).instance;
}

bool SendParams(QLocalSocket &instance, const QList<QByteArray> &arguments) {
    const std::optional<QByteArray> block = HandOver::blockOf(arguments);
    if (!block || !writeAll(instance, HandOver::recordMessage(HandOver::HandOverTag, *block)))
        return false;
    QByteArray answer;
    while (answer.size() < HandOver::kAnswerSize) {
        // A closed connection ends the wait: the instance went away.
        if (instance.bytesAvailable() == 0 && !instance.waitForReadyRead(-1))
            return false;
        answer.append(instance.read(HandOver::kAnswerSize - answer.size()));
    }
    return HandOver::answerOf(answer) == HandOver::kAnswerDone;
}

bool ActivatePrevInstance(QLocalSocket &instance, const QList<QByteArray> &arguments) {
    const bool handedOver = arguments.isEmpty() || SendParams(instance, arguments);
    if (handedOver)
        writeAll(instance, HandOver::attentionMessage()); // its answer is not looked at
    return handedOver;
}

} // namespace UStartup
