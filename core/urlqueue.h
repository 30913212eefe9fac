#pragma once

#include <QByteArray>
#include <QObject>

#include <deque>
#include <optional>

// The URL entries waiting to be requested, oldest first. Bounded, so a web
// server that stays away cannot make the gateway run out of memory; what does
// not fit is dropped and counted.
class UrlQueue final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UrlQueue)

public:
    static constexpr std::size_t kCapacity = 10000;

    explicit UrlQueue(QObject *parent = nullptr)
        : QObject(parent) {}

    void enqueue(const QByteArray &entry);
    std::optional<QByteArray> takeFirst();

    bool isEmpty() const { return m_entries.empty(); }
    std::size_t size() const { return m_entries.size(); }
    // Entries dropped since the queue last had room.
    quint64 droppedCount() const { return m_dropped; }

Q_SIGNALS:
    // True at the first entry dropped, false once an entry is taken again.
    void overflowChanged(bool overflowing);

private:
    std::deque<QByteArray> m_entries;
    quint64 m_dropped = 0;
};
