// A web server's answer to a forwarded request, read as it arrives.
#include "fuzz/fuzzcheck.h"
#include "web/client/httpanswerreader.h"

#include <algorithm>

namespace {

using Progress = HttpAnswerReader::Progress;

// What one way of feeding the bytes led to; two ways are compared through it.
struct Outcome {
    Progress progress = Progress::NeedMore;
    qsizetype consumed = 0;
    HttpAnswer answer;
    QString failure;

    bool operator==(const Outcome &other) const {
        return progress == other.progress && consumed == other.consumed && failure == other.failure &&
               answer.statusText == other.answer.statusText && answer.code == other.answer.code &&
               answer.http10 == other.answer.http10 &&
               answer.connectionClose == other.answer.connectionClose &&
               answer.location == other.answer.location;
    }
};

// Reads the answer in pieces of the given size, then the server closes the connection.
Outcome readInPieces(QByteArrayView bytes, qsizetype pieceSize) {
    HttpAnswerReader reader;
    Outcome outcome;
    // Once the reader reports an end, the remaining bytes are not fed. The last step may carry the
    // position past the input's size, which only ends the loop.
    for (qsizetype at = 0; at < bytes.size() && outcome.progress == Progress::NeedMore; at += pieceSize) {
        // The last piece is whatever is left: 10 bytes in pieces of 4 arrive as 4, 4 and 2.
        const QByteArrayView piece = bytes.sliced(at, std::min(pieceSize, bytes.size() - at));
        const HttpAnswerReader::Step step = reader.read(piece);
        // While more is needed the whole piece must be used up, because the loop never offers a
        // byte twice. The step that ends the answer may leave part of its piece.
        fuzzCheck(step.progress == Progress::NeedMore ? step.consumed == piece.size()
                                                      : step.consumed >= 0 && step.consumed <= piece.size(),
                  "a step consumes what it needs and no more than it got");
        outcome.consumed += step.consumed;
        outcome.progress = step.progress;
    }
    // Still waiting after the last byte, the reader is told of the close and must decide then.
    if (outcome.progress == Progress::NeedMore)
        outcome.progress = reader.closed();
    fuzzCheck(outcome.progress != Progress::NeedMore, "a closed connection ends the answer");
    fuzzCheck((outcome.progress == Progress::Failed) == !reader.failure().isEmpty(),
              "a failure, and only a failure, has a message");
    outcome.answer = reader.answer();
    outcome.failure = reader.failure();
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1)
        return 0;
    // Pieces of 1 to 64 bytes: a first byte of 130 gives 3.
    const qsizetype pieceSize = 1 + data[0] % 64;
    const QByteArray bytes = fuzzBytes(data + 1, size - 1);

    // One piece holds the whole input. For an empty input the loop does not run, and the 1 merely
    // keeps the size positive.
    const Outcome whole = readInPieces(bytes, std::max<qsizetype>(bytes.size(), 1));
    // Codes 100 to 199 announce that another answer follows, so a reader that stopped at one would
    // take the real answer for something else.
    fuzzCheck(whole.progress != Progress::Complete || whole.answer.code < 100 || whole.answer.code > 199,
              "an interim answer is never the answer");
    fuzzCheck(readInPieces(bytes, pieceSize) == whole, "the answer does not depend on how the bytes arrive");
    return 0;
}
