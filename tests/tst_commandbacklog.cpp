#include "base/commandbacklog.h"

#include <QTest>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

// The backlog is shared: the network thread reserves, the main thread releases.
class TestCommandBacklog final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void countStaysExactUnderTwoThreads();
};

// Each side works as fast as it can, so that unguarded counts would lose updates.
void TestCommandBacklog::countStaysExactUnderTwoThreads() {
    CommandBacklog backlog;
    constexpr int kBatches = 3000000;
    constexpr qint64 kBytes = 3;
    // The tickets go from the network thread to the main thread, as a request's commands do.
    std::mutex handedMutex;
    std::deque<CommandTicket> handed;
    constexpr int kInFlight = 16;
    std::atomic<int> inFlight{0};
    std::thread network([&] {
        for (int i = 0; i < kBatches; ++i) {
            // A few in flight keep both sides busy at once; a full backlog would leave one side waiting.
            while (inFlight.load() >= kInFlight)
                std::this_thread::yield();
            std::optional<CommandTicket> ticket;
            while (!(ticket = backlog.tryReserve(CommandLane::Network, 1, kBytes, {}).ticket))
                std::this_thread::yield();
            ++inFlight;
            const std::lock_guard lock(handedMutex);
            handed.push_back(*ticket);
        }
    });
    for (int released = 0; released < kBatches;) {
        std::optional<CommandTicket> ticket;
        {
            const std::lock_guard lock(handedMutex);
            if (!handed.empty()) {
                ticket = handed.front();
                handed.pop_front();
            }
        }
        if (!ticket) {
            std::this_thread::yield();
            continue;
        }
        backlog.release(*ticket);
        --inFlight;
        ++released;
    }
    network.join();
    QCOMPARE(backlog.batches(), 0);
    QCOMPARE(backlog.bytes(), 0);
}

QTEST_GUILESS_MAIN(TestCommandBacklog)
#include "tst_commandbacklog.moc"
