// The bytes a board sends, cut into lines.
#include "device/lineframer.h"
#include "fuzz/fuzzcheck.h"

#include <QList>

#include <algorithm>
#include <array>

namespace {

// "ab" is an end without any line break, and the empty one turns framing off.
const std::array<QByteArray, 5> kLineEnds = {QByteArrayLiteral("\r"), QByteArrayLiteral("\r\n"),
                                             QByteArrayLiteral("\n"), QByteArrayLiteral("ab"), QByteArray()};

// The lines handed out, in order, and how many bytes were still waiting after the last append.
struct Framing {
    QList<QByteArray> lines;
    qsizetype pending = 0;
};

// Appends the first bytes at once, then the rest in pieces of the given size, and
// takes every line after each append.
Framing frameInPieces(const QByteArray &input, qsizetype firstPiece, const QByteArray &lineEnd, bool lineMode,
                      qsizetype pieceSize) {
    LineFramer framer(lineEnd);
    framer.setLineMode(lineMode);
    Framing framing;
    for (qsizetype at = 0; at < input.size();) {
        // The first piece has its own size only when one is given: 10 bytes with a first piece of
        // 4 and pieces of 3 arrive as 4, 3, 3. Sizes are at least 1, so the loop moves on.
        const qsizetype piece =
            std::min(at == 0 && firstPiece > 0 ? firstPiece : pieceSize, input.size() - at);
        framer.append(QByteArrayView(input).sliced(at, piece));
        at += piece;
        while (std::optional<QByteArray> line = framer.takeLine())
            framing.lines.append(std::move(*line));
    }
    framing.pending = framer.pendingBytes();
    return framing;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 3)
        return 0;
    const QByteArray &lineEnd = kLineEnds[data[0] % kLineEnds.size()];
    // The quotient left over from the line end's choice turns line mode off when it divides by 4:
    // a first byte of 7 picks LF with the mode on, 20 picks CR with it off.
    const bool lineMode = (data[0] / kLineEnds.size()) % 4 != 0;
    const qsizetype pieceSize = 1 + data[1];
    // A filler brings the input's end near the cut of a line that never ends.
    QByteArray input;
    // An odd byte puts 0 to 127 bytes less than the limit in front; 21 leaves room for 10. None of
    // the line ends contains x, so no line ends inside the filler.
    if (data[2] & 1)
        input.fill('x', LineFramer::kMaxLineLength - data[2] / 2);
    const qsizetype fillerSize = input.size();
    input += fuzzBytes(data + 3, size - 3);

    // The filler goes in as one append, which spares thousands of small ones; without a filler the
    // ordinary piece size applies from the start.
    const Framing framing = frameInPieces(input, fillerSize, lineEnd, lineMode, pieceSize);
    const QByteArray joined = framing.lines.join();
    fuzzCheck(joined.size() + framing.pending == input.size() && input.startsWith(joined),
              "the lines joined, and the bytes still waiting, give back the input");

    // Without framing, a piece is whatever has arrived, so the checks below, which expect lines,
    // do not apply.
    if (!lineMode || lineEnd.isEmpty())
        return 0;
    for (const QByteArray &line : framing.lines) {
        fuzzCheck(!line.isEmpty(), "no empty line");
        const qsizetype firstEnd = line.indexOf(lineEnd);
        // The first end must also be the last bytes of the line; one found earlier would mean that
        // two lines were handed out as one.
        const bool ended = firstEnd >= 0 && firstEnd == line.size() - lineEnd.size();
        // The limit counts up to where the end begins, so a line ended by CR LF may be one byte
        // longer than the limit.
        fuzzCheck(ended ? firstEnd < LineFramer::kMaxLineLength
                        : firstEnd < 0 && line.size() == LineFramer::kMaxLineLength,
                  "a line ends at its first line end, or is cut at the limit without one");
    }
    // With CR LF a full line whose last byte is CR may still wait for the LF; with a one-byte end,
    // one byte less than the limit is the most.
    fuzzCheck(framing.pending < LineFramer::kMaxLineLength + lineEnd.size() - 1,
              "no more waits than a full line and the start of its end");
    // The first piece is the whole input, so everything arrives in one append and the piece size
    // of 1 is never used.
    const Framing whole = frameInPieces(input, input.size(), lineEnd, lineMode, 1);
    fuzzCheck(framing.lines == whole.lines && framing.pending == whole.pending,
              "the lines do not depend on how reads split the bytes");
    return 0;
}
