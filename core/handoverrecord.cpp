/*
 * Builds and parses the bytes of the hand-over, without any socket access. A sender packs its
 * arguments with blockOf and wraps them with recordMessage; the receiver gets them back through
 * readMessage and can turn the block into text with textOf. Both read functions look only at the
 * front of a buffer that may still be growing, keep no state between calls and leave it to the
 * caller to remove the bytes counted in size.
 */
#include "core/handoverrecord.h"

#include <QtEndian>

namespace HandOver {

namespace {

void appendLittleEndian(QByteArray &bytes, quint32 value) {
    char field[4];
    qToLittleEndian(value, field);
    bytes.append(field, sizeof field);
}

} // namespace

std::optional<QByteArray> blockOf(const QList<QByteArray> &arguments) {
    if (arguments.isEmpty())
        return std::nullopt;
    // Starts at one for the closing zero byte: the arguments "a" and "bc" need 1 + 2 + 3 = 6
    // bytes. The limit is checked while adding up, before memory is reserved.
    qsizetype size = 1;
    for (const QByteArray &argument : arguments) {
        size += argument.size() + 1;
        if (size > qsizetype(kMaxBlockSize))
            return std::nullopt;
    }
    QByteArray block;
    block.reserve(size);
    for (const QByteArray &argument : arguments) {
        block.append(argument);
        block.append('\0');
    }
    block.append('\0');
    return block;
}

QByteArray textOf(QByteArrayView block) {
    QByteArray text;
    qsizetype start = 0;
    // The block "a", 0, "bc", 0, 0 gives " a bc". An empty argument looks just like the closing
    // zero byte, so the text ends there even when more strings follow.
    while (start < block.size() && block[start] != '\0') {
        qsizetype end = block.indexOf('\0', start);
        if (end < 0)
            end = block.size();
        text.append(' ');
        text.append(block.sliced(start, end - start));
        start = end + 1;
    }
    return text;
}

QByteArray recordMessage(quint32 dwData, QByteArrayView block) {
    QByteArray message;
    message.reserve(kRecordHeaderSize + block.size());
    message.append(kRecordKind);
    appendLittleEndian(message, dwData);
    appendLittleEndian(message, quint32(block.size()));
    message.append(block);
    return message;
}

QByteArray attentionMessage() {
    return QByteArray(1, kAttentionKind);
}

QByteArray acknowledgementMessage() {
    return QByteArray(1, kAcknowledgement);
}

QByteArray answerMessage(qint32 answer) {
    QByteArray message;
    appendLittleEndian(message, quint32(answer));
    return message;
}

qint32 answerOf(QByteArrayView bytes) {
    Q_ASSERT(bytes.size() == kAnswerSize);
    return qFromLittleEndian<qint32>(bytes.data());
}

Reply readReply(QByteArrayView received) {
    Reply reply;
    if (received.isEmpty())
        return reply;
    if (received[0] != kAcknowledgement) {
        reply.status = Reply::Status::Refused;
        return reply;
    }
    // With one to four bytes the answer is still incomplete, so size stays 0 and the caller must
    // keep the acknowledgement byte in its buffer.
    if (received.size() < 1 + kAnswerSize) {
        reply.status = Reply::Status::Acknowledged;
        return reply;
    }
    reply.status = Reply::Status::Answered;
    reply.answer = answerOf(received.sliced(1, kAnswerSize));
    reply.size = 1 + kAnswerSize;
    return reply;
}

Message readMessage(QByteArrayView received) {
    Message message;
    if (received.isEmpty())
        return message;
    if (received[0] == kAttentionKind) {
        message.status = Message::Status::Attention;
        message.size = 1;
        return message;
    }
    if (received[0] != kRecordKind) {
        message.status = Message::Status::Refused;
        return message;
    }
    if (received.size() < kRecordHeaderSize)
        return message;
    // Offset 5 skips the kind byte and the four bytes of dwData.
    const quint32 cbData = qFromLittleEndian<quint32>(received.data() + 5);
    // Checked before waiting for the block, so a record that passes fits in kMaxMessageSize bytes
    // and a buffer capped at that size can complete it.
    if (cbData > kMaxBlockSize) {
        message.status = Message::Status::Refused;
        return message;
    }
    if (received.size() < kRecordHeaderSize + qsizetype(cbData))
        return message;
    message.status = Message::Status::Record;
    message.dwData = qFromLittleEndian<quint32>(received.data() + 1);
    message.block = received.sliced(kRecordHeaderSize, cbData).toByteArray();
    message.size = kRecordHeaderSize + cbData;
    return message;
}

} // namespace HandOver
