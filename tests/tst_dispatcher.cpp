#include "core/dispatcher.h"
#include "core/urlqueue.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testwait.h"
#include "web/client/httpclient.h"

#include <QSignalSpy>
#include <QTest>

class TestDispatcher final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void oneRequestAtATime() {
        ScriptedHttpServer server;
        // The first request fails when the server resets its connection, with no time limit involved.
        server.scriptConnection({{QByteArray(), ScriptedHttpServer::Then::Reset}});
        server.setDefaultReply({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
        const QByteArray base = "12:00:00 http://127.0.0.1:" + QByteArray::number(server.port());

        UrlQueue queue;
        HttpClient client;
        Dispatcher dispatcher(queue, client);
        QSignalSpy taken(&dispatcher, &Dispatcher::entryTaken);
        QSignalSpy failed(&dispatcher, &Dispatcher::requestFailed);

        dispatcher.dispatchStep(); // nothing queued: nothing happens
        QVERIFY(taken.isEmpty());

        queue.enqueue(base + "/first");
        queue.enqueue(base + "/second");
        dispatcher.dispatchStep();
        QCOMPARE(taken.size(), 1);
        QCOMPARE(taken.at(0).at(0).toByteArray(), base + "/first");
        QCOMPARE(queue.size(), std::size_t(1));
        QVERIFY(dispatcher.isRequestInFlight());

        // Steps while the request is in flight leave the queue alone.
        dispatcher.dispatchStep();
        dispatcher.dispatchStep();
        QCOMPARE(taken.size(), 1);
        QCOMPARE(queue.size(), std::size_t(1));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests().size(), 1, kWaitMs);

        // The failure ends the request; the entry is not put back.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, kWaitMs);
        QCOMPARE(failed.at(0).at(0).toString(),
                 QStringLiteral("Socket Error # 10054\r\nConnection reset by peer."));
        QVERIFY(!dispatcher.isRequestInFlight());
        QCOMPARE(queue.size(), std::size_t(1));

        dispatcher.dispatchStep();
        QCOMPARE(taken.size(), 2);
        QCOMPARE(taken.at(1).at(0).toByteArray(), base + "/second");
        QTRY_VERIFY_WITH_TIMEOUT(!dispatcher.isRequestInFlight(), kWaitMs);
        QCOMPARE(failed.size(), 1); // the second succeeded
        QCOMPARE(server.requests().size(), 2);
        QVERIFY(queue.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDispatcher)
#include "tst_dispatcher.moc"
