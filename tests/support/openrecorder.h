#pragma once

#include <QByteArray>
#include <QString>

// A stand-in for the desktop's xdg-open, put first on PATH, that appends each
// call's arguments to a record file as one line "<arg1><arg2>…". Nothing real
// is opened while it is in place.
class OpenRecorder final {
public:
    // Writes the stand-in into folder and puts the folder first on PATH.
    explicit OpenRecorder(const QString &folder);
    ~OpenRecorder();
    OpenRecorder(const OpenRecorder &) = delete;
    OpenRecorder &operator=(const OpenRecorder &) = delete;

    QByteArray record() const;
    void clear() const;
    QString recordPath() const { return m_record; }

private:
    QString m_record;
    QByteArray m_oldPath;
};
