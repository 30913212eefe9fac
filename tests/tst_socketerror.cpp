/*
 * Pins the exact text shown for a failed socket call or name lookup. Qt Test runs messages_data
 * first and then calls messages once per row, handing each errno value to socketErrorMessage and
 * comparing the whole string, number and line break included.
 */
#include "web/net/socketerror.h"

#include <QTest>

#include <cerrno>

class TestSocketError final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void messages_data() {
        QTest::addColumn<int>("errnoCode");
        QTest::addColumn<QString>("message");

        QTest::newRow("refused") << ECONNREFUSED
                                 << QStringLiteral("Socket Error # 10061\r\nConnection refused.");
        QTest::newRow("reset") << ECONNRESET
                               << QStringLiteral("Socket Error # 10054\r\nConnection reset by peer.");
        QTest::newRow("timed out") << ETIMEDOUT
                                   << QStringLiteral("Socket Error # 10060\r\nConnection timed out.");
        QTest::newRow("network") << ENETUNREACH
                                 << QStringLiteral("Socket Error # 10051\r\nNetwork is unreachable.");
        QTest::newRow("host down") << EHOSTDOWN << QStringLiteral("Socket Error # 10064\r\nHost is down.");
        QTest::newRow("no route") << EHOSTUNREACH
                                  << QStringLiteral("Socket Error # 10065\r\nNo route to host.");
        // On Linux EPIPE is 32, and that number comes through unchanged, while ECONNREFUSED is 111
        // there and still shows as 10061.
        QTest::newRow("other: its own number and the system's text")
            << EPIPE << QStringLiteral("Socket Error # 32\r\nBroken pipe");
    }

    void messages() {
        QFETCH(int, errnoCode);
        QFETCH(QString, message);
        QCOMPARE(socketErrorMessage(errnoCode), message);
    }

    // The line break stays even though no text follows it.
    void nameLookupHasNoDescription() {
        QCOMPARE(nameLookupErrorMessage(), QStringLiteral("Socket Error # 11001\r\n"));
    }
};

QTEST_GUILESS_MAIN(TestSocketError)
#include "tst_socketerror.moc"
