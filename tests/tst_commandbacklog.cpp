#include "base/commandbacklog.h"

#include <QTest>

#include <atomic>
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
    std::atomic<int> reserved{0};
    std::atomic<bool> overBound{false};
    std::thread network([&] {
        for (int i = 0; i < kBatches; ++i) {
            while (!backlog.tryReserve(kBytes))
                std::this_thread::yield(); // full: the main thread releases
            ++reserved;
        }
    });
    for (int released = 0; released < kBatches;) {
        if (released == reserved.load()) {
            std::this_thread::yield();
            continue;
        }
        backlog.release(kBytes);
        ++released;
        if (backlog.batches() > CommandBacklog::kMaxBatches)
            overBound = true;
    }
    network.join();
    QVERIFY(!overBound);
    QCOMPARE(backlog.batches(), 0);
    QCOMPARE(backlog.bytes(), 0);
}

QTEST_GUILESS_MAIN(TestCommandBacklog)
#include "tst_commandbacklog.moc"
