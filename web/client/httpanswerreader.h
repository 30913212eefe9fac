#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The failure of an answer that the server cut short by closing the connection.
QString connectionClosedGracefullyMessage();

// What the head of an answer says.
struct HttpAnswer {
    QByteArray statusText; // the status line after its first blank
    int code = 0;
    bool http10 = false;
    bool connectionClose = false;
    bool location = false;

    bool succeeded() const { return code >= 200 && code <= 299 && !location; }
    bool keepsConnection() const { return !http10 && !connectionClose; }
};

// Reads one answer from the bytes as they arrive, keeping only the line being
// read; the body is framed by Content-Length, by chunks or by the closing of the
// connection, and discarded.
class HttpAnswerReader final {
public:
    // A line of the head or of the chunk framing may not grow without end.
    static constexpr qsizetype kMaxLineLength = 64 * 1024;

    enum class Progress { NeedMore, Complete, Failed };
    struct Step {
        Progress progress;
        qsizetype consumed; // bytes that belong to this answer; the rest follow it
    };

    Step read(QByteArrayView bytes);
    // The server closed the connection: completes an answer that runs until then.
    Progress closed();

    const HttpAnswer &answer() const { return m_answer; }
    const QString &failure() const { return m_failure; }

private:
    enum class State {
        StatusLine,
        Headers,
        Body,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailers,
        UntilClose,
        Done,
        Failed
    };

    Progress progress() const;
    void takeLine(const QByteArray &line);
    void takeStatusLine(const QByteArray &line);
    void takeHeader(const QByteArray &line);
    void startBody();
    void takeChunkSize(const QByteArray &line);
    void fail(QString message);

    State m_state = State::StatusLine;
    QByteArray m_line;
    qint64 m_remaining = 0;
    HttpAnswer m_answer;
    std::optional<qint64> m_contentLength;
    bool m_lengthInvalid = false;
    bool m_transferEncoding = false;
    bool m_chunked = false;
    QString m_failure;
};
