#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// The C library keeps freed memory for the next allocation. Once large frees, or many small
// ones, add up to kWorthyBytes, what is free goes back to the system kDelay later, on the
// thread this object lives on: a flood of frees costs one trim a second, and the last frees
// of a flood are always followed by one.
class MemoryTrim final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MemoryTrim)

public:
    static constexpr qint64 kWorthyBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds kDelay{1000};

    explicit MemoryTrim(QObject *parent = nullptr);

    void freed(qint64 bytes);

private:
    QTimer m_timer;
    qint64 m_freedSinceTrim = 0;
};
