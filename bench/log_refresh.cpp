// The main thread's cost of one activity log refresh: a line appended, the view
// brought up to date and painted, on Qt's offscreen platform. Each cycle fills
// the log from empty to 30 lines, as a board that sends only such lines does
// (the window empties the log at the 31st). The cycles of the three cases take
// turns, so that a change in the machine's load meets them alike; printed is
// the median CPU time of a refresh for short lines, for 1 MiB lines, and for
// short lines behind one 1 MiB line.
//
// log_refresh [cycles]

#include "core/activitylog.h"
#include "core/activitylogview.h"

#include <QApplication>
#include <QSignalSpy>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr qsizetype kShortLength = 40;
constexpr qsizetype kLongLength = 1024 * 1024;
constexpr int kDefaultCycles = 10;
constexpr int kRefreshTimeout = 5000; // ms

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QByteArray lineOf(qsizetype length, int number) {
    QByteArray line = "12/22/26 07:00:00 L" + QByteArray::number(number) + ' ';
    line += QByteArray(length - line.size(), 'x');
    return line;
}

// One log and its view, as the window holds them, with the lines of a cycle.
class RefreshCase final {
public:
    explicit RefreshCase(std::function<qsizetype(int)> lineLength)
        : m_view(m_log)
        , m_refreshed(&m_view, &QPlainTextEdit::textChanged) {
        for (int i = 0; i < ActivityLog::kMaxLines; ++i)
            m_lines.append(lineOf(lineLength(i), i));
        m_view.resize(681, 313);
        m_view.show();
    }

    void runCycle() {
        m_log.clear();
        m_refreshed.wait(kRefreshTimeout);
        for (const QByteArray &line : m_lines) {
            m_refreshed.clear();
            const double start = threadCpuSeconds();
            m_log.append(line);
            if (!m_refreshed.wait(kRefreshTimeout))
                std::fprintf(stderr, "no refresh\n");
            QCoreApplication::processEvents(); // the paint
            m_spent.push_back(threadCpuSeconds() - start);
        }
    }

    double medianSeconds() {
        std::sort(m_spent.begin(), m_spent.end());
        return m_spent[m_spent.size() / 2];
    }

private:
    ActivityLog m_log;
    ActivityLogView m_view;
    QSignalSpy m_refreshed;
    QList<QByteArray> m_lines;
    std::vector<double> m_spent;
};

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const int cycles = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultCycles;

    RefreshCase shortLines([](int) { return kShortLength; });
    RefreshCase longLines([](int) { return kLongLength; });
    RefreshCase oneLong([](int i) { return i == 0 ? kLongLength : kShortLength; });
    for (int cycle = 0; cycle < cycles; ++cycle) {
        for (RefreshCase *refreshCase : {&shortLines, &longLines, &oneLong})
            refreshCase->runCycle();
    }

    const double shortSeconds = shortLines.medianSeconds();
    const double longSeconds = longLines.medianSeconds();
    const double oneLongSeconds = oneLong.medianSeconds();
    std::printf("Median CPU time of a refresh of up to 30 lines (%d cycles of 30 refreshes)\n", cycles);
    std::printf("  short lines (%lld bytes):          %7.3f ms\n", static_cast<long long>(kShortLength),
                shortSeconds * 1e3);
    std::printf("  1 MiB lines:                       %7.3f ms  (%.2f x short)\n", longSeconds * 1e3,
                longSeconds / shortSeconds);
    std::printf("  short lines after one 1 MiB line:  %7.3f ms  (%.2f x short)\n", oneLongSeconds * 1e3,
                oneLongSeconds / shortSeconds);
    return 0;
}
