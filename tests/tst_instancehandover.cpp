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

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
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
    void startWithoutADisplayEndsWithItsLine_data();
    void startWithoutADisplayEndsWithItsLine();
    void silentClientsDoNotHoldUpAHandOver();
    void killedInstanceLeavesNothingThatStopsTheNextStart();
    void copyInAnotherFolderRunsBesideTheFirst();
    void failedCommandEndsTheSecondStart();
    void instanceThatClosesBeforeTakingMakesTheStartGiveUp();
    void claimThatTimesOutEndsTheStart();
    void answerIsAwaitedLongOnceTaken();
    void lockOfARemovedLockFileDecidesNothing();
    void manyFirstStartsAtOnceLeaveOneInstance();
    void connectionIsDroppedWhenSilentAfterAnAnswer();
    void secondRecordOnAConnectionWaitsForTheFirst();
    void offscreenCopyCannotShowItself();
    void serviceStartEndsBesideARunningCopy();
    void optionsAreAnsweredWithoutTheRunningCopy_data();
    void optionsAreAnsweredWithoutTheRunningCopy();
    void argumentsOverTheSizeBoundAreNotHandedOver();
    void secondStartWithoutArgumentsShowsTheWindow();
    void handedOverCommandLeavesTheWindowAsItWas_data();
    void handedOverCommandLeavesTheWindowAsItWas();
    void recordBeginningWithZeroRunsNothing();
    void wrongTagAnswersZeroAfterItsErrorBox();
    void recordIsRefusedWhileTooManyCommandsWait();
    void recordRunsOnceWhenItsSenderHasGone();
    void answerReachesASenderThatSentABadByteAfterTheRecord();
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
    // QT_QPA_PLATFORM goes as well, since an offscreen platform would let the program come up
    // without a display. A test that needs the program to run adds it again.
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
    // Events have to run while waiting: when the running instance is a window of this process, it
    // answers the second start from this same event loop, and a blocking waitForFinished() would
    // leave both waiting.
    if (!QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, kWaitMs)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    // A crash counts as -1 too, so a signal is not taken for an exit code.
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

// How a start of the program ended.
struct EndedStart {
    int exitCode = -1; // -1 when it did not end by itself
    QByteArray output;
    QByteArray error;
    double seconds = 0;
};

// Starts the program file and lets events run until it ends.
EndedStart endedStart(const ProgramCopy &program, const QStringList &arguments,
                      const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
    EndedStart ended;
    QProcess start;
    start.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    start.start(program.programPath(), arguments);
    if (!start.waitForStarted())
        return ended;
    if (!QTest::qWaitFor([&] { return start.state() == QProcess::NotRunning; }, kWaitMs)) {
        start.kill();
        start.waitForFinished();
    } else if (start.exitStatus() == QProcess::NormalExit) {
        ended.exitCode = start.exitCode();
    }
    ended.seconds = double(clock.elapsed()) / 1000;
    ended.output = start.readAllStandardOutput();
    ended.error = start.readAllStandardError();
    return ended;
}

// A running instance of the test's own at a program copy's socket: each
// connection's first record goes to the handler, with its socket.
struct TestInstance {
    QLocalServer server;
    QByteArray received;
    int connections = 0;

    TestInstance(const ProgramCopy &program, std::function<void(QLocalSocket *)> handler) {
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(program.instanceSocketPath()));
        QObject::connect(&server, &QLocalServer::newConnection, &server, [this, handler] {
            QLocalSocket *peer = server.nextPendingConnection();
            ++connections;
            QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, handler, peer] {
                received += peer->readAll();
                if (HandOver::readMessage(received).status == HandOver::Message::Status::Record)
                    handler(peer);
            });
        });
    }
};

// The real program in its own folder with a board on a pseudo-terminal, which
// it opens by itself about a second after it starts.
struct BoardProgram {
    DeviceFolder devices;
    PseudoTerminal board;
    ProgramCopy program;

    BoardProgram() {
        QVERIFY(devices.plug(board));
        QVERIFY(program.isValid());
        // Written before the first start, because the program reads its port and AutoStart from
        // here and connects without a click.
        writeFileBytes(program.settingsPath(), "[User]\nPort=0\nAutoStart=1\n");
    }

    // The default environment is taken at each call, after DeviceFolder has put its folder there.
    // Calling this again after the process has ended starts the same program file anew.
    bool startConnected(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment()) {
        program.process().setProcessEnvironment(environment);
        // Ready means that the process holds the board's terminal open; commands handed over from
        // then on reach the board.
        return program.start() &&
               QTest::qWaitFor([this] { return program.holdsOpen(board.slavePath()); }, kWaitMs);
    }
};

// A client of the running instance that speaks the wire form itself.
struct RawClient {
    QLocalSocket socket;
    // Bytes not yet used up. acknowledged() leaves them in place, so answer() can still find the
    // whole reply later.
    QByteArray received;

    bool connectTo(const QString &socketPath) {
        socket.connectToServer(socketPath);
        return socket.waitForConnected(kWaitMs);
    }
    void send(const QByteArray &bytes) {
        socket.write(bytes);
        // flush() writes at once, so the bytes go out even if the test does not run events next.
        socket.flush();
    }
    // The record's answer, after its acknowledgement.
    std::optional<qint32> answer() {
        HandOver::Reply reply;
        if (!QTest::qWaitFor(
                [&] {
                    received += socket.readAll();
                    reply = HandOver::readReply(received);
                    // An acknowledgement alone does not end the wait; only the answer that follows
                    // it does.
                    return reply.status == HandOver::Reply::Status::Answered;
                },
                kWaitMs))
            return std::nullopt;
        // Removing this reply lets the next record on the same connection be answered from an
        // empty start.
        received.remove(0, reply.size);
        return reply.answer;
    }
    bool acknowledged() {
        // True while the acknowledgement is there and the answer is not. If both have come, the
        // status is Answered and this waits in vain, so use it only for a record that has to wait
        // behind another command.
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
        // The key must be set before the window starts: it makes this process listen where starts
        // of the program copy look for their instance.
        harness.setInstanceKey(program.instanceKey());
        window = &harness.start();
    }
};

// A program copy whose instance lock the test holds, as a copy that decides or closes does.
struct LockedProgram {
    ProgramCopy program;
    QByteArray socketPath = QFile::encodeName(program.instanceSocketPath());
    QString lockPath = QFile::decodeName(socketPath + ".lock");
    std::unique_ptr<InstanceLock> lock =
        std::make_unique<InstanceLock>(socketPath, QDeadlineTimer(kGiveUpWait));

    LockedProgram() { QVERIFY(program.isValid() && lock->isHeld()); }
};

// A window instance connected to a board on a pseudo-terminal.
struct BoardWindowInstance {
    DeviceFolder devices;
    PseudoTerminal board;
    const bool plugged = devices.plug(board);
    WindowInstance first;

    BoardWindowInstance() {
        QVERIFY(plugged);
        first.harness.cboPort()->setCurrentIndex(1);
        first.harness.button("btnConnect")->click();
    }
};

QByteArray record(const QList<QByteArray> &arguments) {
    // The result of blockOf() is used unchecked, so the arguments must be ones that it can pack.
    return HandOver::recordMessage(HandOver::HandOverTag, *HandOver::blockOf(arguments));
}

// Second starts of the program at once, each with its own arguments; false when one did not end.
bool startAllAndWait(const ProgramCopy &program, const QList<QStringList> &argumentLists,
                     std::vector<std::unique_ptr<TimedChild>> &starts) {
    // All are started before the first is waited for, so that they overlap.
    for (const QStringList &arguments : argumentLists) {
        starts.push_back(std::make_unique<TimedChild>());
        if (!starts.back()->start(program.programPath(), arguments))
            return false;
    }
    // One deadline of 60 s for all of them together, not for each.
    const QDeadlineTimer deadline(kGiveUpWait * 2);
    bool allEnded = true;
    // The wait stands before the &&, so the remaining starts are still waited for after one has
    // failed.
    for (const std::unique_ptr<TimedChild> &start : starts)
        allEnded = start->waitForEnd(deadline) && allEnded;
    return allEnded;
}

// Stops the program's process while it lives; it goes on when the object goes.
struct StoppedProcess {
    qint64 pid;
    // A stopped process keeps its listening socket, so the kernel still queues clients that
    // connect while nothing answers them.
    explicit StoppedProcess(qint64 processId)
        : pid(processId) {
        ::kill(pid_t(pid), SIGSTOP);
    }
    // Runs on an early return from a failed check too, so the program is not left stopped.
    ~StoppedProcess() { ::kill(pid_t(pid), SIGCONT); }
};

// A socket whose peers see another user (nobody): a child process of the test,
// with that effective user but the file system rights of this one, does the
// one call that records the user, connect or listen, on the socket they share.
bool actAsNobody(int socket, const std::function<int(int)> &call) {
    // The child shares the socket itself, not a copy, so after it has ended the test goes on with
    // a socket connected or listening as nobody.
    const pid_t child = ::fork();
    if (child == 0) {
        // Only the effective user changes. The kernel moves the file system user along with it, so
        // setfsuid(0) comes second and restores the right to reach the socket's path.
        const bool asNobody = ::syscall(SYS_setresuid, -1, kNobody, -1) == 0;
        ::syscall(SYS_setfsuid, 0);
        ::_exit(asNobody && call(socket) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

sockaddr_un unixAddress(const QString &path) {
    // Zeroed first and filled up to one byte short of its size, so the name ends with a zero; a
    // longer path is cut.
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
    // A second start from cron has no display at all, so exit code 0 also shows that the hand-over
    // happens before a display is needed.
    QCOMPARE(secondStart(first.program, {u"A"_s, u"B"_s}, firstFromCron ? session : cronEnvironment()), 0);
    QCOMPARE(first.board.receive(3, 0), QByteArray("A B"));
}

void TestInstanceHandOver::stoppedCopyMakesASecondStartGiveUp() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    TimedChild second;
    {
        // Stopped for the second start's whole life; the block's end lets the first copy go on
        // before the results are checked.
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
        // The starts must time out side by side: one after another, 70 waits of 5 s would take 350
        // s, far over the 60 s that startAllAndWait() allows.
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
        // C00 to C49: all three characters long, because the board gets them without separators,
        // and padded so that the list is already in sorted order.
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
    // Cut back into commands of three bytes; a lost one shows in the comparison below.
    for (qsizetype at = 0; at < received.size(); at += 3)
        arrived.append(QString::fromLatin1(received.mid(at, 3)));
    arrived.sort();
    QCOMPARE(arrived, commands);
    // A command that ran once too often would leave its bytes before MARK.
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    QCOMPARE(first.board.receive(4, 0), QByteArray("MARK"));
}

void TestInstanceHandOver::takenRecordRunsWhenItsSenderHasGone() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    RawClient sender;
    QVERIFY(sender.connectTo(first.program.instanceSocketPath()));
    sender.send(record({"TAKEN"}));
    // Goes on at the first sign that the record was taken; the answer may be there already, which
    // does not matter here.
    QVERIFY(QTest::qWaitFor(
        [&] {
            sender.received += sender.socket.readAll();
            return HandOver::readReply(sender.received).status != HandOver::Reply::Status::NeedMore;
        },
        kWaitMs));
    sender.socket.abort();
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    // Five bytes and four without a separator: the first command ran once, and before the second.
    QCOMPARE(first.board.receive(9, 0), QByteArray("TAKENMARK"));
}

void TestInstanceHandOver::twoFirstStartsAtOnceLeaveOneInstance() {
    BoardProgram gateway;
    QProcess twin;
    // With a command each: offscreen, a start without one that finds the other ends with 1.
    gateway.program.start({u"X"_s});
    twin.start(gateway.program.programPath(), {u"X"_s});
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
    // The test process itself makes the claim a first start would make. It must find the live
    // instance and leave its socket alone, which the MARK below checks.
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
    // Held by the test before the program starts and kept in a pointer, so that reset() can
    // release it at a chosen moment.
    auto lock = std::make_unique<InstanceLock>(socketPath, QDeadlineTimer(kGiveUpWait));
    QVERIFY(lock->isHeld());
    QVERIFY(program.start());
    // It waits for the lock with its lock file open, and does not listen meanwhile.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return processHoldsOpen(program.process().processId(), QFile::decodeName(socketPath + ".lock"));
        },
        kWaitMs));
    // Having the lock file open is not enough to listen: only after the reset below does the
    // socket appear.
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
    // The kernel records the peer's user when connect() is called, so only that call is made as
    // nobody; the sending below can come from the test.
    QVERIFY(actAsNobody(socket, [&](int shared) {
        return ::connect(shared, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }));
    RawClient stranger;
    QVERIFY(stranger.socket.setSocketDescriptor(socket));
    stranger.send(record({"STRANGER"}));
    QVERIFY(stranger.dropped());
    // Neither an acknowledgement nor an answer came before the connection was closed.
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
    // For a listening Unix socket the recorded user is the one who called listen(), not bind(), so
    // the test can bind as itself.
    QVERIFY(actAsNobody(server, [](int shared) { return ::listen(shared, SOMAXCONN); }));
    QLocalServer stranger;
    QVERIFY(stranger.listen(server));

    TimedChild second;
    QVERIFY(second.start(program.programPath(), {u"SECRET"_s}));
    QVERIFY(second.waitForEnd(QDeadlineTimer(kGiveUpWait)));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(second.standardError().contains("another user"), second.standardError());
    // The second start did connect, since the kernel completes a connection before the server
    // accepts it. What counts is that it sent nothing, so SECRET never left the process.
    QVERIFY(stranger.waitForNewConnection(kWaitMs));
    QLocalSocket *peer = stranger.nextPendingConnection();
    QVERIFY(QTest::qWaitFor([&] { return peer->state() == QLocalSocket::UnconnectedState; }, kWaitMs));
    QCOMPARE(peer->readAll(), QByteArray());
}

void TestInstanceHandOver::startWithoutADisplayEndsWithItsLine_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<QByteArray>("remedy");
    QTest::newRow("no display") << QString()
                                << QByteArray("borvane_gw: no display to open (DISPLAY is not set); ")
                                << QByteArray("QT_QPA_PLATFORM=offscreen");
    QTest::newRow("mistyped platform")
        << u"offscren"_s
        << QByteArray(
               "borvane_gw: unknown platform \"offscren\" in QT_QPA_PLATFORM; the available ones are: ")
        << QByteArray(" offscreen,");
}

void TestInstanceHandOver::startWithoutADisplayEndsWithItsLine() {
    QFETCH(QString, platform);
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, remedy);
    ProgramCopy program;
    QVERIFY(program.isValid());
    QProcessEnvironment environment = cronEnvironment();
    if (!platform.isEmpty())
        environment.insert(u"QT_QPA_PLATFORM"_s, platform);
    TimedChild child;
    QVERIFY(child.start(program.programPath(), {}, environment));
    QVERIFY(child.waitForEnd(QDeadlineTimer(kGiveUpWait)));
    QCOMPARE(child.exitCode(), 1);
    const QByteArray said = child.standardError();
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.startsWith(start) && said.contains(remedy), said);
}

void TestInstanceHandOver::silentClientsDoNotHoldUpAHandOver() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    RawClient silent;
    QVERIFY(silent.connectTo(first.program.instanceSocketPath()));
    RawClient halfRecord;
    QVERIFY(halfRecord.connectTo(first.program.instanceSocketPath()));
    // The first six bytes only, so the instance sees a record begin but not end.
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
    // A killed process cannot remove its socket file, so the path stays while nobody holds it; the
    // next start must take it over instead of waiting for an answer.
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
    // Asked again, since the second copy must not have taken the first one's socket.
    QVERIFY(instanceListensAt(first.instanceSocketPath()));
}

void TestInstanceHandOver::failedCommandEndsTheSecondStart() {
    ProgramCopy program;
    QVERIFY(program.isValid());
    TestInstance instance(program, [](QLocalSocket *peer) {
        peer->write(HandOver::acknowledgementMessage() + HandOver::answerMessage(HandOver::kAnswerFailed));
    });
    // Running its commands itself would run them twice and make a second instance.
    const EndedStart second = endedStart(program, {u"cmd:run:one"_s, u"cmd:run:two"_s});
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.error,
             QByteArray("borvane_gw: the command failed in the running copy, which shows why\n"));
    // The record and nothing after it: no attention notification.
    QCOMPARE(instance.received, record({"cmd:run:one", "cmd:run:two"}));
}

void TestInstanceHandOver::instanceThatClosesBeforeTakingMakesTheStartGiveUp() {
    ProgramCopy program;
    QVERIFY(program.isValid());
    TestInstance instance(program, [](QLocalSocket *peer) { peer->abort(); });
    const EndedStart second = endedStart(program, {u"LOST"_s});
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.error, QByteArray("borvane_gw: the running copy closed before it took the command\n"));
    QCOMPARE(instance.connections, 3);
}

void TestInstanceHandOver::claimThatTimesOutEndsTheStart() {
    const LockedProgram locked;
    const ProgramCopy &program = locked.program;
    TimedChild start;
    QVERIFY(start.start(program.programPath(), {u"LOST"_s}));
    QVERIFY(start.waitForEnd(QDeadlineTimer(kGiveUpWait)));
    QCOMPARE(start.exitCode(), 1);
    QVERIFY2(start.seconds() >= 5, QByteArray::number(start.seconds()));
    QCOMPARE(start.standardError(),
             QByteArray("borvane_gw: the running copy did not take the command within 5 s\n"));
    QVERIFY(!instanceSocketHeld(program.instanceSocketPath()));
}

// The command runs for longer than a start waits for its record to be taken.
void TestInstanceHandOver::answerIsAwaitedLongOnceTaken() {
    constexpr std::chrono::seconds kCommandTime{7};
    ProgramCopy program;
    QVERIFY(program.isValid());
    TestInstance instance(program, [](QLocalSocket *peer) {
        peer->write(HandOver::acknowledgementMessage());
        QTimer::singleShot(kCommandTime, Qt::PreciseTimer, peer,
                           [peer] { peer->write(HandOver::answerMessage(HandOver::kAnswerDone)); });
    });
    const EndedStart second = endedStart(program, {u"SLOW"_s});
    QCOMPARE(second.error, QByteArray());
    QCOMPARE(second.exitCode, 0);
    // Past the 5 s that the record had to be taken in.
    QVERIFY2(second.seconds >= 6, QByteArray::number(second.seconds));
}

// A closing instance removed the lock file that a starting copy waits to lock,
// and a copy starting now locked a new one: the waiting copy decides under that one.
void TestInstanceHandOver::lockOfARemovedLockFileDecidesNothing() {
    LockedProgram locked;
    ProgramCopy &program = locked.program;
    const QByteArray &socketPath = locked.socketPath;
    const QString &lockPath = locked.lockPath;
    std::unique_ptr<InstanceLock> &closing = locked.lock;
    QVERIFY(program.start());
    const qint64 pid = program.process().processId();
    QVERIFY(QTest::qWaitFor([&] { return processHoldsOpen(pid, lockPath); }, kWaitMs));
    closing->removeFile();
    auto deciding = std::make_unique<InstanceLock>(socketPath, QDeadlineTimer(kGiveUpWait));
    QVERIFY(deciding->isHeld());
    closing.reset();
    // Its lock is of a removed file: it opens the one there now and waits for it.
    QVERIFY(QTest::qWaitFor([&] { return processHoldsOpen(pid, lockPath); }, kWaitMs));
    QVERIFY(!instanceSocketHeld(program.instanceSocketPath()));
    deciding.reset();
    QVERIFY(QTest::qWaitFor([&] { return instanceListensAt(program.instanceSocketPath()); }, kWaitMs));
}

// They all wait for the lock and then decide one after another, as closely as
// they can: a copy that let the lock go before it listened would leave room for
// another to find nobody and listen too. That room is small, so it takes rounds.
void TestInstanceHandOver::manyFirstStartsAtOnceLeaveOneInstance() {
    constexpr int kRounds = 40;
    constexpr int kStarts = 30;
    for (int round = 0; round < kRounds; ++round) {
        LockedProgram locked;
        const ProgramCopy &program = locked.program;
        std::vector<std::unique_ptr<QProcess>> starts;
        for (int i = 0; i < kStarts; ++i) {
            starts.push_back(std::make_unique<QProcess>());
            starts.back()->start(program.programPath(), {u"X"_s});
            QVERIFY(starts.back()->waitForStarted());
        }
        const auto allOf = [&](const std::function<bool(QProcess &)> &holds) {
            return std::all_of(starts.begin(), starts.end(),
                               [&](const std::unique_ptr<QProcess> &start) { return holds(*start); });
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                return allOf(
                    [&](QProcess &start) { return processHoldsOpen(start.processId(), locked.lockPath); });
            },
            kWaitMs));
        locked.lock.reset();
        const auto running = [&] {
            return std::count_if(starts.begin(), starts.end(), [](const std::unique_ptr<QProcess> &start) {
                return start->state() != QProcess::NotRunning;
            });
        };
        // One of them is the instance; each of the others found it and handed over.
        QVERIFY2(QTest::qWaitFor([&] { return running() == 1; }, kWaitMs), QByteArray::number(round));
        QVERIFY(allOf(
            [](QProcess &start) { return start.state() != QProcess::NotRunning || start.exitCode() == 0; }));
        QVERIFY(instanceListensAt(program.instanceSocketPath()));
    }
}

void TestInstanceHandOver::connectionIsDroppedWhenSilentAfterAnAnswer() {
    WindowInstance first;
    RawClient client;
    QVERIFY(client.connectTo(first.program.instanceSocketPath()));
    client.send(record({"A"}));
    QCOMPARE(client.answer(), std::optional<qint32>(1));
    QVERIFY(client.dropped());
}

// The first record's board command holds the connection for its pause and drain.
void TestInstanceHandOver::secondRecordOnAConnectionWaitsForTheFirst() {
    BoardWindowInstance connected;
    RawClient client;
    QVERIFY(client.connectTo(connected.first.program.instanceSocketPath()));
    client.send(record({"FIRST"}) + record({"SECOND"}));
    QCOMPARE(connected.board.receive(11, kWaitMs), QByteArray("FIRSTSECOND"));
    const QByteArray taken =
        HandOver::acknowledgementMessage() + HandOver::answerMessage(HandOver::kAnswerDone);
    QVERIFY(QTest::qWaitFor(
        [&] {
            client.received += client.socket.readAll();
            return client.received.size() >= 2 * taken.size();
        },
        kWaitMs));
    // Each taken only once the one before it was answered.
    QCOMPARE(client.received, taken + taken);
}

void TestInstanceHandOver::offscreenCopyCannotShowItself() {
    BoardProgram first; // offscreen, as CTest runs everything
    QVERIFY(first.startConnected());
    const QByteArray pid = QByteArray::number(first.program.process().processId());
    const EndedStart bare = endedStart(first.program, {});
    QCOMPARE(bare.exitCode, 1);
    QCOMPARE(bare.error,
             "borvane_gw: the gateway runs without a window, as process " + pid + " (" +
                 QFile::encodeName(first.program.instanceKey()) +
                 "); stop it with \"systemctl --user stop borvane-gw\" when it runs as the service, "
                 "else with \"kill " +
                 pid + "\"\n");
    // A start with a command still hands it over.
    QCOMPARE(secondStart(first.program, {u"A"_s}), 0);
    QCOMPARE(first.board.receive(1, 0), QByteArray("A"));
}

void TestInstanceHandOver::serviceStartEndsBesideARunningCopy() {
    BoardProgram first;
    QVERIFY(first.startConnected());
    const QByteArray pid = QByteArray::number(first.program.process().processId());
    const EndedStart service = endedStart(first.program, {u"--service"_s, u"LOST"_s});
    QCOMPARE(service.exitCode, 2);
    QCOMPARE(service.error, "borvane_gw: the gateway runs already, as process " + pid + " (" +
                                QFile::encodeName(first.program.instanceKey()) +
                                "); the service does not start beside it\n");
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    QCOMPARE(first.board.receive(4, 0), QByteArray("MARK"));
}

void TestInstanceHandOver::optionsAreAnsweredWithoutTheRunningCopy_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("output"); // how it begins
    QTest::addColumn<QByteArray>("board");
    const QByteArray usage = "Usage: borvane_gw [OPTION]... [--] [COMMAND]...\n";
    QTest::newRow("--help") << QStringList{u"--help"_s} << usage << QByteArray();
    QTest::newRow("-h") << QStringList{u"-h"_s} << usage << QByteArray();
    QTest::newRow("--version") << QStringList{u"--version"_s} << QByteArray("borvane_gw 0.") << QByteArray();
    QTest::newRow("-V") << QStringList{u"-V"_s} << QByteArray("borvane_gw 0.") << QByteArray();
    QTest::newRow("-- --help") << QStringList{u"--"_s, u"--help"_s} << QByteArray() << QByteArray("--help");
    QTest::newRow("a command, then --help")
        << QStringList{u"A"_s, u"--help"_s} << QByteArray() << QByteArray("A --help");
}

void TestInstanceHandOver::optionsAreAnsweredWithoutTheRunningCopy() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, board);
    BoardProgram first;
    QVERIFY(first.startConnected());
    const EndedStart start = endedStart(first.program, arguments);
    QCOMPARE(start.exitCode, 0);
    QCOMPARE(start.error, QByteArray());
    QCOMPARE(output.isEmpty() ? start.output : start.output.left(output.size()), output);
    QCOMPARE(secondStart(first.program, {u"MARK"_s}), 0);
    QCOMPARE(first.board.receive(board.size() + 4, 0), board + "MARK");
}

void TestInstanceHandOver::argumentsOverTheSizeBoundAreNotHandedOver() {
    QTemporaryDir folder;
    const OpenRecorder opened(folder.path());
    WindowInstance first;

    // Over 1 MiB in all, each argument below the system's bound for one.
    QStringList arguments{u"cmd:run:big"_s};
    // Nine times 120 KiB is 1080 KiB, over the bound of 1024 KiB, while Linux allows 128 KiB for
    // one argument.
    for (int i = 0; i < 9; ++i)
        arguments.append(QString(120 * 1024, u'x'));
    QVERIFY(first.program.start(arguments));
    QTRY_COMPARE_WITH_TIMEOUT(opened.record(), QByteArray("<big>\n"), kWaitMs);
    // It runs beside the window and does its command itself; the window's log shows that it got
    // nothing.
    QCOMPARE(first.program.process().state(), QProcess::Running);
    QCOMPARE(first.harness.logTexts(), QList<QByteArray>{" not connected"});
}

void TestInstanceHandOver::secondStartWithoutArgumentsShowsTheWindow() {
    WindowInstance first;
    // Hidden at first, so a visible window below is the second start's doing.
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
    // Looked at without waiting, because the second start ends only after its command ran. No
    // board is connected, so the command shows in the log alone.
    QCOMPARE(first.harness.logTexts(), (QList<QByteArray>{" not connected", " > A B"}));
    // The second start's attention notification was sent before a later record.
    RawClient later;
    QVERIFY(later.connectTo(first.program.instanceSocketPath()));
    later.send(record({"MARK"}));
    // Once this later record is answered, the earlier notification has been handled, so the
    // visibility checked next is final.
    QCOMPARE(later.answer(), std::optional<qint32>(1));
    QCOMPARE(first.window->isVisible(), shown);
    QCOMPARE(first.harness.errors, QStringList());
}

void TestInstanceHandOver::recordBeginningWithZeroRunsNothing() {
    WindowInstance first;
    RawClient client;
    QVERIFY(client.connectTo(first.program.instanceSocketPath()));

    // The length is given because the block holds zeros; as a plain C string it would end at its
    // first byte. The record is answered with 1 though nothing is logged for it.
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
    BoardWindowInstance connected;
    WindowInstance &first = connected.first;
    PseudoTerminal &board = connected.board;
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

// The bad byte closes the connection as soon as the record's command ran; its answer goes first.
void TestInstanceHandOver::answerReachesASenderThatSentABadByteAfterTheRecord() {
    WindowInstance first;
    RawClient client;
    QVERIFY(client.connectTo(first.program.instanceSocketPath()));
    client.send(record({"MARK"}) + '\x7f');
    QCOMPARE(client.answer(), std::optional<qint32>(HandOver::kAnswerDone));
    QVERIFY(client.dropped());
    QCOMPARE(first.harness.logTexts(), (QList<QByteArray>{" not connected", " > MARK"}));
}

QTEST_MAIN(TestInstanceHandOver)
#include "tst_instancehandover.moc"
