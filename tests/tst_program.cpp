#include "tests/support/openfiles.h"
#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/scriptedhttpserver.h"
#include "tests/support/testfiles.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The real program, started as a user would start it.
class TestProgram final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartInEmptyFolderWritesTheServerPort();
    void boardLineReachesTheWebServer();
};

void TestProgram::firstStartInEmptyFolderWritesTheServerPort() {
    ProgramCopy program;
    QVERIFY(program.isValid());
    QVERIFY(program.start());
    QTRY_COMPARE_WITH_TIMEOUT(readFileBytes(program.settingsPath()),
                              QByteArray("[User]\nWebServerPort=8080\n"), 10000);
    QCOMPARE(program.process().state(), QProcess::Running);
}

void TestProgram::boardLineReachesTheWebServer() {
    DeviceFolder devices;
    PseudoTerminal board;
    QVERIFY(devices.plug(board));
    ScriptedHttpServer web;
    web.setDefaultReply({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});

    ProgramCopy program;
    QVERIFY(program.isValid());
    writeFileBytes(program.settingsPath(), "[User]\nPort=0\nAutoStart=1\nBaseURL=http://127.0.0.1:" +
                                               QByteArray::number(web.port()) + "/\n");

    QVERIFY(program.start());
    // The automatic connect opens the board's port about a second after start.
    QTRY_VERIFY_WITH_TIMEOUT(processHoldsOpen(program.process().processId(), board.slavePath()), 10000);
    QVERIFY(board.send("GET /objects/?x=1 HTTP/1.0\r"));
    QTRY_COMPARE_WITH_TIMEOUT(web.requests().size(), 1, 10000);
    QCOMPARE(web.requests().first().bytes, QByteArray("GET /objects/?x=1 HTTP/1.1\r\n"
                                                      "Host: 127.0.0.1\r\n"
                                                      "Accept: text/html, */*\r\n"
                                                      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                                      "\r\n"));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
