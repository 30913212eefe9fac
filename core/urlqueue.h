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
    // Once full, the queue counts as overflowing until it has drained to this;
    // a steady overload then reads as one lasting condition, not one a second.
    static constexpr std::size_t kRecoveredSize = kCapacity * 9 / 10;

    explicit UrlQueue(QObject *parent = nullptr)
        : QObject(parent) {}

    void enqueue(const QByteArray &entry);
    std::optional<QByteArray> takeFirst();

    bool isEmpty() const { return m_entries.empty(); }
    const std::deque<QByteArray> &entries() const { return m_entries; }
    std::size_t size() const { return m_entries.size(); }
    // Entries dropped since the overflow began.
    quint64 droppedCount() const { return m_dropped; }

Q_SIGNALS:
    // True at the first entry dropped, false once the queue has drained to kRecoveredSize.
    void overflowChanged(bool overflowing);

private:
    std::deque<QByteArray> m_entries;
    quint64 m_dropped = 0;
};
