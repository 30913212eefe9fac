#pragma once

#include <QByteArray>
#include <QString>

// The data log file: the lines from the board, one entry each, after a header
// written when the file is created. The file is opened, extended and closed
// again for every entry, so it may be read, copied or deleted meanwhile; a
// deleted file is created again with a new header, an existing one (empty or
// not) is only ever extended at its end.
class DataLog final {
public:
    static constexpr char kSeparator[] =
        "//----------------------------------------------------------------------------//";

    explicit DataLog(QString path);

    const QString &path() const { return m_path; }

    // Appends the timestamp text, ": ", the line as received and CR LF. False
    // with errorString() when a step fails; what reached the file stays.
    bool appendDataLog(const QByteArray &line);
    QString errorString() const { return m_errorString; }

private:
    bool createDataLog();
    bool append(const QByteArray &bytes, int extraFlags);
    bool failed(int error);

    QString m_path;
    QByteArray m_encodedPath;
    QString m_errorString;
};
