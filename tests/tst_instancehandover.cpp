#include "core/commandsequence.h"
#include "core/handoverrecord.h"
#include "core/instancesocket.h"
#include "tests/support/openrecorder.h"
#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testfiles.h"
#include "tests/support/windowharness.h"

#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

using namespace Qt::Literals::StringLiterals;

// One copy per program file: second starts of the real program hand over to
// the running one, a real program or a window of this process.
class TestInstanceHandOver final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartHandsOverItsArgumentsAsOneCommand();
    void silentClientsDoNotHoldUpAHandOver();
    void killedInstanceLeavesNothingThatStopsTheNextStart();
    void copyInAnotherFolderRunsBesideTheFirst();
    void failedHandOverRunsTheCopyByItself();
    void argumentsOverTheSizeBoundAreNotHandedOver();
    void secondStartWithoutArgumentsShowsTheWindow();
    void handedOverCommandLeavesTheWindowAsItWas_data();
    void handedOverCommandLeavesTheWindowAsItWas();
    void recordBeginningWithZeroRunsNothing();
    void wrongTagAnswersZeroAfterItsErrorBox();
    void recordIsRefusedWhileTooManyCommandsWait();
    void recordRunsOnceWhenItsSenderHasGone();
};

namespace {

constexpr int kWaitMs = 15000;

bool listensAt(const QString &socketPath) {
    return lookUpInstance(socketPath).instance != nullptr;
}

// Starts the program file again and lets events run until it ends: its exit
// code, or -1 when it did not end by itself.
int secondStart(const ProgramCopy &program, const QStringList &arguments) {
    QProcess second;
    second.start(program.programPath(), arguments);
    if (!second.waitForStarted())
        return -1;
    if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kWaitMs)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

// The real program in its own folder with a board on a pseudo-terminal, which
// it opens by itself about a second after it starts.
struct BoardProgram {
    DeviceFolder devices;
    PseudoTerminal board;
    ProgramCopy program;

    BoardProgram() {
        QVERIFY(devices.plug(board));
        QVERIFY(program.isValid());
        writeFileBytes(program.settingsPath(), "[User]\nPort=0\nAutoStart=1\n");
    }

    bool startConnected() {
        return program.start() &&
               QTest::qWaitFor([this] { return program.holdsOpen(board.slavePath()); }, kWaitMs);
    }
};

// A client of the running instance that speaks the wire form itself.
struct RawClient {
    QLocalSocket socket;

    bool connectTo(const QString &socketPath) {
        socket.connectToServer(socketPath);
        return socket.waitForConnected(kWaitMs);
    }
    void send(const QByteArray &bytes) {
        socket.write(bytes);
        socket.flush();
    }
    std::optional<qint32> answer() {
        if (!QTest::qWaitFor([this] { return socket.bytesAvailable() >= HandOver::kAnswerSize; }, kWaitMs))
            return std::nullopt;
        return HandOver::answerOf(socket.read(HandOver::kAnswerSize));
    }
    bool dropped() {
        return QTest::qWaitFor([this] { return socket.state() == QLocalSocket::UnconnectedState; }, kWaitMs);
    }
};

// A window of this process that second starts of a program copy hand over to.
struct WindowInstance {
    ProgramCopy program;
    WindowHarness harness;
    TfrmMain *window = nullptr;

    WindowInstance() {
        QVERIFY(program.isValid());
        harness.setInstanceKey(program.instanceKey());
        window = &harness.start();
    }
};

QByteArray record(const QList<QByteArray> &arguments) {
    return HandOver::recordMessage(HandOver::HandOverTag, *HandOver::blockOf(arguments));
}

} // namespace

void TestInstanceHandOver::secondStartHandsOverItsArgumentsAsOneCommand() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    QCOMPARE(secondStart(first.program, {u"A"_s, u"B"_s}), 0);
    // Already there when the second start has ended: it ended after the command ran.
    QCOMPARE(first.board.receive(3, 0), QByteArray("A B"));
    QCOMPARE(first.program.process().state(), QProcess::Running);
}

void TestInstanceHandOver::silentClientsDoNotHoldUpAHandOver() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    RawClient silent;
    QVERIFY(silent.connectTo(first.program.instanceSocketPath()));
    RawClient halfRecord;
    QVERIFY(halfRecord.connectTo(first.program.instanceSocketPath()));
    halfRecord.send(record({"X"}).left(6));

    QCOMPARE(secondStart(first.program, {u"A"_s, u"B"_s}), 0);
    QCOMPARE(first.board.receive(3, 0), QByteArray("A B"));
    QVERIFY(silent.dropped());
    QVERIFY(halfRecord.dropped());
    QCOMPARE(first.board.receive(1, 0), QByteArray());
}

void TestInstanceHandOver::killedInstanceLeavesNothingThatStopsTheNextStart() {
    BoardProgram gateway;
    QVERIFY(gateway.startConnected());
    const QString socketPath = gateway.program.instanceSocketPath();
    QVERIFY(listensAt(socketPath));
    gateway.program.process().kill();
    QVERIFY(gateway.program.process().waitForFinished());
    QVERIFY(QFileInfo::exists(socketPath));
    QVERIFY(!lookUpInstance(socketPath).held);

    // The next start runs, and takes the hand-overs of the one after it.
    QVERIFY(gateway.startConnected());
    QCOMPARE(secondStart(gateway.program, {u"A"_s, u"B"_s}), 0);
    QCOMPARE(gateway.board.receive(3, 0), QByteArray("A B"));
}

void TestInstanceHandOver::copyInAnotherFolderRunsBesideTheFirst() {
    ProgramCopy first;
    ProgramCopy elsewhere;
    QVERIFY(first.isValid() && elsewhere.isValid());
    QVERIFY(first.start());
    QTRY_VERIFY_WITH_TIMEOUT(listensAt(first.instanceSocketPath()), kWaitMs);
    QVERIFY(elsewhere.start());
    QTRY_VERIFY_WITH_TIMEOUT(listensAt(elsewhere.instanceSocketPath()), kWaitMs);
    QCOMPARE(first.process().state(), QProcess::Running);
    QCOMPARE(elsewhere.process().state(), QProcess::Running);
    QVERIFY(listensAt(first.instanceSocketPath()));
}

void TestInstanceHandOver::failedHandOverRunsTheCopyByItself() {
    QTemporaryDir folder;
    const OpenRecorder opened(folder.path());
    ProgramCopy program;
    QVERIFY(program.isValid());
    // A running instance that takes the record and answers 0.
    QLocalServer instance;
    instance.setSocketOptions(QLocalServer::UserAccessOption);
    QVERIFY(instance.listen(program.instanceSocketPath()));
    QByteArray received;
    connect(&instance, &QLocalServer::newConnection, this, [&] {
        QLocalSocket *peer = instance.nextPendingConnection();
        connect(peer, &QLocalSocket::readyRead, this, [&received, peer] {
            received += peer->readAll();
            if (HandOver::readMessage(received).status == HandOver::Message::Status::Record)
                peer->write(HandOver::answerMessage(0));
        });
    });

    QVERIFY(program.start({u"cmd:run:one"_s, u"cmd:run:two"_s}));
    // Each argument is a command of its own.
    QTRY_COMPARE_WITH_TIMEOUT(opened.record(), QByteArray("<one>\n<two>\n"), kWaitMs);
    QCOMPARE(program.process().state(), QProcess::Running);
    // The record and nothing after it: no attention notification.
    QCOMPARE(received, record({"cmd:run:one", "cmd:run:two"}));
}

void TestInstanceHandOver::argumentsOverTheSizeBoundAreNotHandedOver() {
    QTemporaryDir folder;
    const OpenRecorder opened(folder.path());
    WindowInstance first;

    // Over 1 MiB in all, each argument below the system's bound for one.
    QStringList arguments{u"cmd:run:big"_s};
    for (int i = 0; i < 9; ++i)
        arguments.append(QString(120 * 1024, u'x'));
    QVERIFY(first.program.start(arguments));
    QTRY_COMPARE_WITH_TIMEOUT(opened.record(), QByteArray("<big>\n"), kWaitMs);
    QCOMPARE(first.program.process().state(), QProcess::Running);
    QCOMPARE(first.harness.logTexts(), QList<QByteArray>{" not connected"});
}

void TestInstanceHandOver::secondStartWithoutArgumentsShowsTheWindow() {
    WindowInstance first;
    QVERIFY(!first.window->isVisible());

    QCOMPARE(secondStart(first.program, {}), 0);
    QTRY_VERIFY_WITH_TIMEOUT(first.window->isVisible(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(first.window->isActiveWindow(), kWaitMs);
    QCOMPARE(first.harness.logTexts(), QList<QByteArray>{" not connected"});
}

void TestInstanceHandOver::handedOverCommandLeavesTheWindowAsItWas_data() {
    QTest::addColumn<bool>("shown");
    QTest::newRow("hidden in the tray") << false;
    QTest::newRow("shown") << true;
}

void TestInstanceHandOver::handedOverCommandLeavesTheWindowAsItWas() {
    QFETCH(bool, shown);
    WindowInstance first;
    first.window->setVisible(shown);

    QCOMPARE(secondStart(first.program, {u"A"_s, u"B"_s}), 0);
    QCOMPARE(first.harness.logTexts(), (QList<QByteArray>{" not connected", " > A B"}));
    // The second start's attention notification was sent before a later record.
    RawClient later;
    QVERIFY(later.connectTo(first.program.instanceSocketPath()));
    later.send(record({"MARK"}));
    QCOMPARE(later.answer(), std::optional<qint32>(1));
    QCOMPARE(first.window->isVisible(), shown);
    QCOMPARE(first.harness.errors, QStringList());
}

void TestInstanceHandOver::recordBeginningWithZeroRunsNothing() {
    WindowInstance first;
    RawClient client;
    QVERIFY(client.connectTo(first.program.instanceSocketPath()));

    client.send(HandOver::recordMessage(HandOver::HandOverTag, QByteArray("\0A\0\0", 4)));
    QCOMPARE(client.answer(), std::optional<qint32>(1));
    client.send(record({"MARK"}));
    QCOMPARE(client.answer(), std::optional<qint32>(1));
    QCOMPARE(first.harness.logTexts(), (QList<QByteArray>{" not connected", " > MARK"}));
}

void TestInstanceHandOver::wrongTagAnswersZeroAfterItsErrorBox() {
    WindowInstance first;
    RawClient client;
    QVERIFY(client.connectTo(first.program.instanceSocketPath()));

    client.send(HandOver::recordMessage(HandOver::HandOverTag + 1, QByteArray("A\0\0", 3)));
    QCOMPARE(client.answer(), std::optional<qint32>(0));
    QCOMPARE(first.harness.errors, QStringList{u"Invalid data structure passed in WM_COPYDATA."_s});
    QCOMPARE(first.harness.captions, QStringList{u"borvane_gw"_s});
    QCOMPARE(first.harness.logTexts(), QList<QByteArray>{" not connected"});
}

void TestInstanceHandOver::recordIsRefusedWhileTooManyCommandsWait() {
    WindowInstance first;
    CommandBacklog &backlog = first.window->commandSequence().backlog();
    QVERIFY(backlog.tryReserve(CommandBacklog::kMaxBytes));
    RawClient client;
    QVERIFY(client.connectTo(first.program.instanceSocketPath()));

    client.send(record({"refused"}));
    QCOMPARE(client.answer(), std::optional<qint32>(0));
    backlog.release(CommandBacklog::kMaxBytes);
    client.send(record({"MARK"}));
    QCOMPARE(client.answer(), std::optional<qint32>(1));
    QCOMPARE(first.harness.logTexts(), (QList<QByteArray>{" not connected", " > MARK"}));
    QCOMPARE(first.harness.errors, QStringList());
    QCOMPARE(backlog.batches(), 0);
    QCOMPARE(backlog.bytes(), 0);
}

// The record waits behind a board command; its sender does not wait for the answer.
void TestInstanceHandOver::recordRunsOnceWhenItsSenderHasGone() {
    DeviceFolder devices;
    PseudoTerminal board;
    QVERIFY(devices.plug(board));
    WindowInstance first;
    first.harness.cboPort()->setCurrentIndex(1);
    first.harness.button("btnConnect")->click();
    first.window->HandleParam("busy");
    {
        RawClient client;
        QVERIFY(client.connectTo(first.program.instanceSocketPath()));
        client.send(record({"MARK"}));
    }
    QCOMPARE(board.receive(8, kWaitMs), QByteArray("busyMARK"));
    QVERIFY(first.harness.waitForCommands());
    first.window->HandleParam("after");
    QCOMPARE(board.receive(5, kWaitMs), QByteArray("after"));
    QCOMPARE(first.harness.logTexts(), (QList<QByteArray>{" > busy", " > MARK", " > after"}));
}

QTEST_MAIN(TestInstanceHandOver)
#include "tst_instancehandover.moc"
