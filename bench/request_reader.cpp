// Prints what reading a request costs, whole and one byte at a time, for a
// normal request and for heads of 64 KiB built to be slow or large.
#include "web/server/httprequestreader.h"

#include <QElapsedTimer>

#include <cstdio>

namespace {

// Adds the line until one more would leave no room for the closing CRLF, so a head whose start
// fits ends up less than one line short of kMaxHeadSize and never above it.
QByteArray headOf(const QByteArray &start, const QByteArray &line) {
    QByteArray head = start;
    while (head.size() + line.size() + 2 <= HttpRequestReader::kMaxHeadSize)
        head += line;
    return head + "\r\n";
}

// Builds a fresh reader each round and repeats for at least 200 ms, so that even a short request
// is timed over many rounds. The cost is the whole time divided by rounds and by bytes, which must
// therefore not be empty.
void measure(const char *name, const QByteArray &bytes, qsizetype piece) {
    constexpr qint64 kMinimumNanoseconds = 200'000'000;
    QElapsedTimer timer;
    timer.start();
    qint64 rounds = 0;
    qsizetype heldBytes = 0;
    HttpRequestReader::Status status = HttpRequestReader::Status::NeedMore;
    while (timer.nsecsElapsed() < kMinimumNanoseconds) {
        HttpRequestReader reader;
        // The last piece is cut to what is left. A piece of 1 << 30 is longer than each input
        // here, so it feeds everything in one call.
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            status = reader.feed(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        heldBytes = reader.request().headerLines.size();
        ++rounds;
    }
    const double nanosecondsPerByte = double(timer.nsecsElapsed()) / double(rounds) / double(bytes.size());
    std::printf("%-34s %-7s %8lld bytes  %6.1f ns/byte  header block %6lld bytes  %s\n", name,
                piece == 1 ? "1 byte" : "whole", qlonglong(bytes.size()), nanosecondsPerByte,
                qlonglong(heldBytes),
                status == HttpRequestReader::Status::Complete ? "complete" : "not complete");
}

} // namespace

int main() {
    const QByteArray normal = "GET /?LED1%20ON&LED2 HTTP/1.1\r\nHost: 127.0.0.1:8083\r\nUser-Agent: bench\r\n"
                              "Accept: */*\r\n\r\n";
    const QByteArray tinyHeaders = headOf("GET / HTTP/1.1\r\n", "a\r\n");
    // One header with a 30,000-byte name, then lines that start with a space and so continue it.
    const QByteArray continuations =
        headOf("GET / HTTP/1.1\r\n" + QByteArray(30000, 'n') + ":\r\n", " x\r\n");
    for (const qsizetype piece : {qsizetype(1 << 30), qsizetype(1)}) {
        measure("normal request", normal, piece);
        measure("64 KiB of one-byte headers", tinyHeaders, piece);
        measure("64 KiB of continuation lines", continuations, piece);
    }
    return 0;
}
