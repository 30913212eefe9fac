#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

// The C library keeps freed memory for the next allocation. After a large free,
// what is free goes back to the system, at most once in kDelay, on the thread
// this object lives on: a flood of large frees costs one trim a second.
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
};
