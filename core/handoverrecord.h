#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

// The hand-over of a second start's arguments to the running instance, on the
// wire of its local socket. Each message begins with one kind byte: a record
// (dwData and cbData, 32-bit little-endian, then the data block of cbData
// bytes), acknowledged with one byte as soon as it has been read and answered
// by a 32-bit little-endian integer after its command ran; or the attention
// notification, without data, acknowledged and answered at once.
namespace HandOver {

inline constexpr quint32 HandOverTag = 0x42475731; // "BGW1"
inline constexpr char kRecordKind = 1;
inline constexpr char kAttentionKind = 2;
// From the running instance: the record has been read and will run.
inline constexpr char kAcknowledgement = 3;
inline constexpr qsizetype kRecordHeaderSize = 1 + 4 + 4;
// The largest data block taken; a longer one is never sent or read.
inline constexpr quint32 kMaxBlockSize = 1024 * 1024;
inline constexpr qsizetype kMaxMessageSize = kRecordHeaderSize + kMaxBlockSize;
inline constexpr qsizetype kAnswerSize = 4;
inline constexpr qint32 kAnswerDone = 1;
inline constexpr qint32 kAnswerFailed = 0;
// Refused unrun because too many commands wait: the sender must not run it by itself beside the
// instance, which would make a second one.
inline constexpr qint32 kAnswerBusy = 2;
// The attention notification's answer from an instance whose window is drawn nowhere (offscreen).
inline constexpr qint32 kAnswerNoWindow = 3;

// The data block of the arguments: each argument's bytes and a zero byte, then
// one more zero byte. None for no arguments or a block over kMaxBlockSize.
std::optional<QByteArray> blockOf(const QList<QByteArray> &arguments);

// The text a data block carries: a blank and each string, up to the first empty
// string, never past the block's end (a string without its zero byte ends there).
QByteArray textOf(QByteArrayView block);

QByteArray recordMessage(quint32 dwData, QByteArrayView block);
QByteArray attentionMessage();
QByteArray acknowledgementMessage();
QByteArray answerMessage(qint32 answer);
// The answer in four bytes.
qint32 answerOf(QByteArrayView bytes);

// What the running instance sent back for one record, read from the front.
struct Reply {
    enum class Status { NeedMore, Acknowledged, Answered, Refused };
    Status status = Status::NeedMore;
    qint32 answer = kAnswerFailed;
    // The bytes the reply took from the front; 0 unless Answered.
    qsizetype size = 0;
};

// Acknowledged once the acknowledgement is there, Answered once the answer
// follows it; Refused when the front is anything but an acknowledgement.
Reply readReply(QByteArrayView received);

// One message read from the front of what a connection received.
struct Message {
    enum class Status { NeedMore, Record, Attention, Refused };
    Status status = Status::NeedMore;
    quint32 dwData = 0;
    QByteArray block;
    // The bytes the message took from the front; 0 unless Record or Attention.
    qsizetype size = 0;
};

// NeedMore until the front holds a whole message; Refused for an unknown kind
// or a cbData over kMaxBlockSize, as soon as the header shows it.
Message readMessage(QByteArrayView received);

} // namespace HandOver
