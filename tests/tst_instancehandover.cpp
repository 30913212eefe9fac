#include "core/commandsequence.h"
#include "core/handoverrecord.h"
#include "core/instanceclaim.h"
#include "core/instancesocket.h"
#include "tests/support/instancelookup.h"
#include "tests/support/openfiles.h"
#include "tests/support/openrecorder.h"
#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/timedchild.h"
#include "tests/support/windowharness.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// One copy per program file: second starts of the real program hand over to
// the running one, a real program or a window of this process.
class TestInstanceHandOver final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void secondStartHandsOverItsArgumentsAsOneCommand();
    void copiesMeetWhateverTheirEnvironment_data();
    void copiesMeetWhateverTheirEnvironment();
    void stoppedCopyMakesASecondStartGiveUp();
    void manyStartsAgainstAStoppedCopyAllEnd();
    void manyStartsAtOnceEachRunOnce();
    void takenRecordRunsWhenItsSenderHasGone();
    void twoFirstStartsAtOnceLeaveOneInstance();
    void liveInstanceSocketIsNeverTakenOver();
    void firstStartDecidesUnderTheInstanceLock();
    void runningCopyDropsAnotherUsersClient();
    void secondStartSendsNothingToAnotherUsersServer();
    void startWithoutADisplayEndsWithItsLine();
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

// A start that the running copy does not take ends after 5 s; a loaded machine may add some.
constexpr std::chrono::seconds kGiveUpWait{30};
// What a start that waits in the kernel uses: its own start-up, far below a spinning one's.
constexpr double kWaitingCpuSeconds = 0.1;
constexpr uid_t kNobody = 65534;

// Without the variables that cron, env -i, su and sudo leave out or change, and without a display.
QProcessEnvironment cronEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"XDG_RUNTIME_DIR", "TMPDIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// A desktop session's: a runtime folder and a temporary folder of its own.
QProcessEnvironment sessionEnvironment(const QTemporaryDir &runtime, const QTemporaryDir &temp) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
    environment.insert(u"TMPDIR"_s, temp.path());
    return environment;
}

// Starts the program file again and lets events run until it ends: its exit
// code, or -1 when it did not end by itself.
int secondStart(const ProgramCopy &program, const QStringList &arguments,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    QProcess second;
    second.setProcessEnvironment(environment);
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

    bool startConnected(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
        program.process().setProcessEnvironment(environment);
        return program.start() &&
               QTest::qWaitFor([this] { return program.holdsOpen(board.slavePath()); }, kWaitMs);
    }
};

// A client of the running instance that speaks the wire form itself.
struct RawClient {
    QLocalSocket socket;
    QByteArray received;

    bool connectTo(const QString &socketPath) {
        socket.connectToServer(socketPath);
        return socket.waitForConnected(kWaitMs);
    }
    void send(const QByteArray &bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // The record's answer, after its acknowledgement.
    std::optional<qint32> answer() {
        HandOver::Reply reply;
        if (!QTest::qWaitFor(
                [&] {
                    received += socket.readAll();
                    reply = HandOver::readReply(received);
                    return reply.status == HandOver::Reply::Status::Answered;
                },
                kWaitMs))
            return std::nullopt;
        received.remove(0, reply.size);
        return reply.answer;
    }
    bool acknowledged() {
        return QTest::qWaitFor(
            [this] {
                received += socket.readAll();
                return HandOver::readReply(received).status == HandOver::Reply::Status::Acknowledged;
            },
            kWaitMs);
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

// Second starts of the program at once, each with its own arguments; false when one did not end.
bool startAllAndWait(const ProgramCopy &program, const QList<QStringList> &argumentLists,
                     std::vector<std::unique_ptr<TimedChild>> &starts) {
    for (const QStringList &arguments : argumentLists) {
        starts.push_back(std::make_unique<TimedChild>());
        if (!starts.back()->start(program.programPath(), arguments))
            return false;
    }
    const QDeadlineTimer deadline(kGiveUpWait * 2);
    bool allEnded = true;
    for (const std::unique_ptr<TimedChild> &start : starts)
        allEnded = start->waitForEnd(deadline) && allEnded;
    return allEnded;
}

// Stops the program's process while it lives; it goes on when the object goes.
struct StoppedProcess {
    qint64 pid;
    explicit StoppedProcess(qint64 processId)
        : pid(processId) {
        ::kill(pid_t(pid), SIGSTOP);
    }
    ~StoppedProcess() { ::kill(pid_t(pid), SIGCONT); }
};

// A socket whose peers see another user (nobody): a child process of the test,
// with that effective user but the file system rights of this one, does the
// one call that records the user, connect or listen, on the socket they share.
bool actAsNobody(int socket, const std::function<int(int)> &call) {
    const pid_t child = ::fork();
    if (child == 0) {
        const bool asNobody = ::syscall(SYS_setresuid, -1, kNobody, -1) == 0;
        ::syscall(SYS_setfsuid, 0);
        ::_exit(asNobody && call(socket) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

sockaddr_un unixAddress(const QString &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::memcpy(address.sun_path, name.constData(),
                std::min(name.size(), qsizetype(sizeof address.sun_path - 1)));
    return address;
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

void TestInstanceHandOver::copiesMeetWhateverTheirEnvironment_data() {
    QTest::addColumn<bool>("firstFromCron");
    QTest::newRow("second start from cron") << false;
    QTest::newRow("first start from cron") << true;
}

void TestInstanceHandOver::copiesMeetWhateverTheirEnvironment() {
    QFETCH(bool, firstFromCron);
    BoardProgram first; // names its device folder in the environment
    QTemporaryDir runtime;
    QTemporaryDir temp;
    QVERIFY(runtime.isValid() && temp.isValid());
    QVERIFY(QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QProcessEnvironment session = sessionEnvironment(runtime, temp);
    QProcessEnvironment cron = cronEnvironment();
    if (firstFromCron) // still with a display to open
        cron.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QVERIFY(first.startConnected(firstFromCron ? cron : session));
    QCOMPARE(secondStart(first.program, {u"A"_s, u"B"_s}, firstFromCron ? session : cronEnvironment()), 0);
    QCOMPARE(first.board.receive(3, 0), QByteArray("A B"));
}

void TestInstanceHandOver::stoppedCopyMakesASecondStartGiveUp() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    TimedChild second;
    {
        const StoppedProcess stopped(first.program.process().processId());
        QVERIFY(second.start(first.program.programPath(), {u"LOST"_s}));
        QVERIFY(second.waitForEnd(QDeadlineTimer(kGiveUpWait)));
    }
    QCOMPARE(second.exitCode(), 1);
    // The running copy had its 5 s.
    QVERIFY2(second.seconds() >= 5, QByteArray::number(second.seconds()));
    QCOMPARE(second.standardError(),
             QByteArray("borvane_gw: the running copy did not take the command within 5 s\n"));
    QVERIFY2(second.cpuSeconds() < kWaitingCpuSeconds, QByteArray::number(second.cpuSeconds()));

    // Going on, it takes the next start's command, and never the one of the start that gave up.
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    QCOMPARE(first.board.receive(4, 0), QByteArray("MARK"));
}

void TestInstanceHandOver::manyStartsAgainstAStoppedCopyAllEnd() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    std::vector<std::unique_ptr<TimedChild>> starts;
    {
        const StoppedProcess stopped(first.program.process().processId());
        QVERIFY(startAllAndWait(first.program, QList<QStringList>(70, {u"LOST"_s}), starts));
    }
    for (const std::unique_ptr<TimedChild> &start : starts) {
        QCOMPARE(start->exitCode(), 1);
        QVERIFY2(start->cpuSeconds() < kWaitingCpuSeconds, QByteArray::number(start->cpuSeconds()));
    }
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    QCOMPARE(first.board.receive(4, 0), QByteArray("MARK"));
}

void TestInstanceHandOver::manyStartsAtOnceEachRunOnce() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    QList<QStringList> argumentLists;
    QStringList commands;
    for (int i = 0; i < 50; ++i) {
        commands.append(u"C%1"_s.arg(i, 2, 10, QLatin1Char('0')));
        argumentLists.append({commands.last()});
    }
    std::vector<std::unique_ptr<TimedChild>> starts;
    QVERIFY(startAllAndWait(first.program, argumentLists, starts));
    for (const std::unique_ptr<TimedChild> &start : starts)
        QCOMPARE(start->exitCode(), 0);
    // Each start ended after its command ran: all of them are there, each once, in some order.
    const QByteArray received = first.board.receive(3 * 50, 0);
    QStringList arrived;
    for (qsizetype at = 0; at < received.size(); at += 3)
        arrived.append(QString::fromLatin1(received.mid(at, 3)));
    arrived.sort();
    QCOMPARE(arrived, commands);
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    QCOMPARE(first.board.receive(4, 0), QByteArray("MARK"));
}

void TestInstanceHandOver::takenRecordRunsWhenItsSenderHasGone() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    RawClient sender;
    QVERIFY(sender.connectTo(first.program.instanceSocketPath()));
    sender.send(record({"TAKEN"}));
    QVERIFY(QTest::qWaitFor(
        [&] {
            sender.received += sender.socket.readAll();
            return HandOver::readReply(sender.received).status != HandOver::Reply::Status::NeedMore;
        },
        kWaitMs));
    sender.socket.abort();
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    QCOMPARE(first.board.receive(9, 0), QByteArray("TAKENMARK"));
}

void TestInstanceHandOver::twoFirstStartsAtOnceLeaveOneInstance() {
    BoardProgram gateway;
    QProcess twin;
    gateway.program.start();
    twin.start(gateway.program.programPath());
    QVERIFY(twin.waitForStarted());
    // One of the two hands over to the other and ends.
    QProcess &first = gateway.program.process();
    QVERIFY(QTest::qWaitFor(
        [&] { return first.state() == QProcess::NotRunning || twin.state() == QProcess::NotRunning; },
        kWaitMs));
    QProcess &ended = first.state() == QProcess::NotRunning ? first : twin;
    QProcess &instance = &ended == &first ? twin : first;
    QCOMPARE(ended.exitStatus(), QProcess::NormalExit);
    QCOMPARE(ended.exitCode(), 0);
    QVERIFY(QTest::qWaitFor([&] { return processHoldsOpen(instance.processId(), gateway.board.slavePath()); },
                            kWaitMs));
    QCOMPARE(secondStart(gateway.program, {u"PROBE"_s}), 0);
    QCOMPARE(gateway.board.receive(5, 0), QByteArray("PROBE"));
    QCOMPARE(instance.state(), QProcess::Running);
    if (&instance == &twin) {
        twin.kill();
        twin.waitForFinished();
    }
}

void TestInstanceHandOver::liveInstanceSocketIsNeverTakenOver() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    const InstanceClaim claim =
        claimInstance(QFile::encodeName(first.program.instanceSocketPath()), QDeadlineTimer(kGiveUpWait));
    QCOMPARE(claim.outcome, InstanceClaim::Outcome::Instance);
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    QCOMPARE(first.board.receive(4, 0), QByteArray("MARK"));
}

void TestInstanceHandOver::firstStartDecidesUnderTheInstanceLock() {
    ProgramCopy program;
    QVERIFY(program.isValid());
    const QByteArray socketPath = QFile::encodeName(program.instanceSocketPath());
    auto lock = std::make_unique<InstanceLock>(socketPath, QDeadlineTimer(kGiveUpWait));
    QVERIFY(lock->isHeld());
    QVERIFY(program.start());
    // It waits for the lock with its lock file open, and does not listen meanwhile.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return processHoldsOpen(program.process().processId(), QFile::decodeName(socketPath + ".lock"));
        },
        kWaitMs));
    QVERIFY(!instanceSocketHeld(program.instanceSocketPath()));
    lock.reset();
    QVERIFY(QTest::qWaitFor([&] { return instanceListensAt(program.instanceSocketPath()); }, kWaitMs));
    QCOMPARE(program.process().state(), QProcess::Running);
}

void TestInstanceHandOver::runningCopyDropsAnotherUsersClient() {
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    BoardProgram first;
    QVERIFY(first.startConnected());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = unixAddress(first.program.instanceSocketPath());
    QVERIFY(actAsNobody(socket, [&](int shared) {
        return ::connect(shared, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }));
    RawClient stranger;
    QVERIFY(stranger.socket.setSocketDescriptor(socket));
    stranger.send(record({"STRANGER"}));
    QVERIFY(stranger.dropped());
    QCOMPARE(stranger.received + stranger.socket.readAll(), QByteArray());
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    QCOMPARE(first.board.receive(4, 0), QByteArray("MARK"));
}

void TestInstanceHandOver::secondStartSendsNothingToAnotherUsersServer() {
    if (::geteuid() != 0)
        QSKIP("only root can act as another user");
    ProgramCopy program;
    QVERIFY(program.isValid());
    const QString socketPath = program.instanceSocketPath();
    const sockaddr_un address = unixAddress(socketPath);
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QCOMPARE(::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    QVERIFY(actAsNobody(server, [](int shared) { return ::listen(shared, SOMAXCONN); }));
    QLocalServer stranger;
    QVERIFY(stranger.listen(server));

    TimedChild second;
    QVERIFY(second.start(program.programPath(), {u"SECRET"_s}));
    QVERIFY(second.waitForEnd(QDeadlineTimer(kGiveUpWait)));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(second.standardError().contains("another user"), second.standardError());
    QVERIFY(stranger.waitForNewConnection(kWaitMs));
    QLocalSocket *peer = stranger.nextPendingConnection();
    QVERIFY(QTest::qWaitFor([&] { return peer->state() == QLocalSocket::UnconnectedState; }, kWaitMs));
    QCOMPARE(peer->readAll(), QByteArray());
}

void TestInstanceHandOver::startWithoutADisplayEndsWithItsLine() {
    ProgramCopy program;
    QVERIFY(program.isValid());
    TimedChild start;
    QVERIFY(start.start(program.programPath(), {}, cronEnvironment()));
    QVERIFY(start.waitForEnd(QDeadlineTimer(kGiveUpWait)));
    QCOMPARE(start.exitCode(), 1);
    const QByteArray said = start.standardError();
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.startsWith("borvane_gw: no display to open (DISPLAY is not set); ") &&
                 said.contains("QT_QPA_PLATFORM=offscreen"),
             said);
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
    QVERIFY(instanceListensAt(socketPath));
    gateway.program.process().kill();
    QVERIFY(gateway.program.process().waitForFinished());
    QVERIFY(QFileInfo::exists(socketPath));
    QVERIFY(!instanceSocketHeld(socketPath));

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
    QTRY_VERIFY_WITH_TIMEOUT(instanceListensAt(first.instanceSocketPath()), kWaitMs);
    QVERIFY(elsewhere.start());
    QTRY_VERIFY_WITH_TIMEOUT(instanceListensAt(elsewhere.instanceSocketPath()), kWaitMs);
    QCOMPARE(first.process().state(), QProcess::Running);
    QCOMPARE(elsewhere.process().state(), QProcess::Running);
    QVERIFY(instanceListensAt(first.instanceSocketPath()));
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
                peer->write(HandOver::acknowledgementMessage() + HandOver::answerMessage(0));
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
    const std::optional<CommandTicket> filling =
        backlog.tryReserve(CommandLane::Local, 0, CommandBacklog::kMaxBytes, {}).ticket;
    QVERIFY(filling);
    // Network requests have a lane of their own: however many wait, a record finds room.
    QVERIFY(backlog.tryReserve(CommandLane::Network, 0, CommandBacklog::kMaxBytes, {}).ticket);
    RawClient client;
    QVERIFY(client.connectTo(first.program.instanceSocketPath()));

    client.send(record({"refused"}));
    QCOMPARE(client.answer(), std::optional<qint32>(HandOver::kAnswerBusy));
    // A second start gives up then, rather than run by itself beside the instance.
    QCOMPARE(secondStart(first.program, {u"refused"_s}), 1);
    backlog.release(*filling);
    client.send(record({"MARK"}));
    QCOMPARE(client.answer(), std::optional<qint32>(1));
    QCOMPARE(first.harness.logTexts(), (QList<QByteArray>{" not connected", " > MARK"}));
    QCOMPARE(first.harness.errors, QStringList());
    QCOMPARE(backlog.batches(), 1);
    QCOMPARE(backlog.bytes(), CommandBacklog::kMaxBytes);
}

// The record waits behind a board command; its sender goes once it was taken, before the answer.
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
        QVERIFY(client.acknowledged());
    }
    QCOMPARE(board.receive(8, kWaitMs), QByteArray("busyMARK"));
    QVERIFY(first.harness.waitForCommands());
    first.window->HandleParam("after");
    QCOMPARE(board.receive(5, kWaitMs), QByteArray("after"));
    QCOMPARE(first.harness.logTexts(), (QList<QByteArray>{" > busy", " > MARK", " > after"}));
}

QTEST_MAIN(TestInstanceHandOver)
#include "tst_instancehandover.moc"
