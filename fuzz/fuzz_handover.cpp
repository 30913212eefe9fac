// What a second start sends over the instance socket, walked message by message.
#include "core/handoverrecord.h"
#include "fuzz/fuzzcheck.h"

namespace {

// The arguments a block carries: its strings up to the first empty one.
QList<QByteArray> argumentsOf(QByteArrayView block) {
    // Blocks are strings parted by NUL bytes. "a\0b\0\0c" gives a and b: the empty piece ends the
    // list and c is never reached.
    QList<QByteArray> arguments;
    for (const QByteArray &piece : block.toByteArray().split('\0')) {
        if (piece.isEmpty())
            break;
        arguments.append(piece);
    }
    return arguments;
}

// The message was read from the start of front, which may hold further messages behind it.
// Building the record again from its two parts must give exactly the bytes it took.
void checkRecord(const HandOver::Message &message, QByteArrayView front) {
    fuzzCheck(HandOver::recordMessage(message.dwData, message.block) == front.first(message.size),
              "a record read is the record that was sent");
    const QList<QByteArray> arguments = argumentsOf(message.block);
    // Arguments a and b read as " a b", with the blank in front; no arguments give an empty text,
    // not a lone blank.
    fuzzCheck(HandOver::textOf(message.block) ==
                  (arguments.isEmpty() ? QByteArray() : ' ' + arguments.join(' ')),
              "the text is a blank and each string up to the first empty one");
    // Some argument lists yield no block, and then there is nothing to compare. The texts are
    // compared, not the blocks, since bytes after the first empty string are not carried over.
    if (const std::optional<QByteArray> block = HandOver::blockOf(arguments))
        fuzzCheck(HandOver::textOf(*block) == HandOver::textOf(message.block),
                  "the arguments travel unchanged");
}

// What a starting copy reads back: the acknowledgement, then the answer.
void checkReply(QByteArrayView received) {
    using Status = HandOver::Reply::Status;
    const HandOver::Reply reply = HandOver::readReply(received);
    // The size is tested first because an empty view has no first byte to look at.
    const bool acknowledged = !received.isEmpty() && received[0] == HandOver::kAcknowledgement;
    // These three checks settle the status by size and first byte: nothing received needs more, a
    // wrong first byte is refused, and an acknowledgement with a whole answer is answered. An
    // acknowledgement with only part of the answer must be none of the three.
    fuzzCheck((reply.status == Status::NeedMore) == received.isEmpty(), "only nothing needs more");
    fuzzCheck((reply.status == Status::Refused) == (!received.isEmpty() && !acknowledged),
              "anything but an acknowledgement first is refused");
    fuzzCheck((reply.status == Status::Answered) ==
                  (acknowledged && received.size() >= 1 + HandOver::kAnswerSize),
              "the answer is read once it is whole");
    fuzzCheck(reply.size == (reply.status == Status::Answered ? 1 + HandOver::kAnswerSize : 0),
              "only an answered reply takes bytes");
    // Writing the reply again proves that no byte was misread; reply.size limits the comparison,
    // as more bytes may follow.
    if (reply.status == Status::Answered)
        fuzzCheck(HandOver::acknowledgementMessage() + HandOver::answerMessage(reply.answer) ==
                      received.first(reply.size),
                  "a reply read is the reply that was sent");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    QByteArrayView received(reinterpret_cast<const char *>(data), qsizetype(size));
    // A shorter input could not fill the answer, and first() must not ask for more bytes than the
    // view holds.
    if (size >= 4) {
        const qint32 answer = HandOver::answerOf(received.first(HandOver::kAnswerSize));
        fuzzCheck(HandOver::answerOf(HandOver::answerMessage(answer)) == answer,
                  "an answer reads as it was sent");
    }
    // The same input is read twice, here as a reply and below as a row of messages; neither
    // reading changes what the other sees.
    checkReply(received);
    for (;;) {
        const HandOver::Message message = HandOver::readMessage(received);
        using Status = HandOver::Message::Status;
        // The walk rests on this: a record or attention message moves it on by at least one byte,
        // and with any other status it stops.
        fuzzCheck((message.size > 0) ==
                      (message.status == Status::Record || message.status == Status::Attention),
                  "only a whole message takes bytes");
        // Checked before the size is used, because first() and sliced() need it to lie within the
        // received bytes.
        fuzzCheck(message.size <= received.size() && message.size <= HandOver::kMaxMessageSize,
                  "a message takes at most what arrived, and at most the largest message");
        if (message.size == 0)
            return 0;
        // Any shorter front still needs more.
        for (qsizetype shorter : {qsizetype(0), message.size / 2, message.size - 1})
            fuzzCheck(HandOver::readMessage(received.first(shorter)).status == Status::NeedMore,
                      "a message is not read before it is whole");
        if (message.status == Status::Record)
            checkRecord(message, received);
        // The view shrinks with each message, so the loop ends at the latest when no bytes are
        // left.
        received = received.sliced(message.size);
    }
}
