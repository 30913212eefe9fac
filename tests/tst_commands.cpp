#include "device/seriallink.h"
#include "tests/support/openrecorder.h"
#include "tests/support/programcopy.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/wavfile.h"
#include "tests/support/windowharness.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Repeats a to z, so byte 27 is 'b' again. A prefix check on it notices most gaps or swaps, but
// not a gap of a multiple of 26 bytes, which needs a size check too.
QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

// The window connected to a board on a pseudo-terminal, plugged in as the first device.
struct BoardGateway {
    // Members are destroyed in reverse order, so the window goes before the board and the device
    // folder it uses.
    DeviceFolder devices;
    PseudoTerminal board;
    WindowHarness harness;

    // The order matters: the board is plugged in before the window starts, and port and speed are
    // set before the click that connects with them. The dispatcher is held at once, so that
    // request lines stay in the queue to be counted. The log must be empty at the end because
    // tests compare it whole.
    explicit BoardGateway(const QString &baudrate = u"115200"_s) {
        QVERIFY(devices.plug(board));
        harness.start();
        harness.holdDispatcher();
        harness.cboPort()->setCurrentIndex(1);
        harness.edit("edtBaud")->setText(baudrate);
        harness.button("btnConnect")->click();
        QVERIFY(link().isOpen());
        QCOMPARE(harness.logTexts(), QList<QByteArray>{});
    }

    SerialLink &link() const { return harness.window().serialLink(); }
    // Everything the board got up to a marker sent after it.
    QByteArray receivedBeforeMarker() {
        // The marker goes straight to the link, not through the command sequence. Call this only
        // once the commands are done, or it may land among their bytes.
        link().write("#END");
        QByteArray received = board.receiveThrough("#END");
        // Without the marker the text is prefixed, so a comparison fails and shows what did
        // arrive.
        if (!received.endsWith("#END"))
            return "(no marker) " + received;
        // Drops the four marker bytes: "LED=1#END" gives "LED=1".
        received.chop(4);
        return received;
    }
};

} // namespace

class TestCommands final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void pcCommands_data();
    void pcCommands();
    void closedLinkLogsOnlyTheEchoLine();
    void boardCommands_data();
    void boardCommands();
    void largeCommandArrivesWholeWhenTheBoardKeepsPace();
    void whatIsQueuedAfterTheBoundIsPurged_data();
    void whatIsQueuedAfterTheBoundIsPurged();
    void startupArgumentsRunAsCommands();
    void commandThatComesWhileAFileOpensWaits();
    void exitWhileAFileOpensRunsNothingAfterIt();
    void programLoadsMediaBackEndOnlyToPlay_data();
    void programLoadsMediaBackEndOnlyToPlay();

private:
    // Shows that nothing but expected was opened: a later open must come after it.
    void verifyOpenedOnly(TfrmMain &window, const QByteArray &expected);

    QTemporaryDir m_dir;
    // Created in initTestCase(), once its folder exists.
    std::unique_ptr<OpenRecorder> m_recorder;
};

void TestCommands::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkdir(u"bin"_s));
    // The recorder works in the bin folder, so that folder has to be made first.
    m_recorder = std::make_unique<OpenRecorder>(m_dir.filePath(u"bin"_s));
    // Names in commands are taken relative to the working folder.
    QVERIFY(QDir::setCurrent(m_dir.path()));
    writeFileBytes(m_dir.filePath(u"song.wav"_s), toneWav(300ms));
    // A Latin-1 name, which is no UTF-8.
    writeFileNamedByBytes("chanson d'\xe9t\xe9.wav", toneWav(300ms));
}

void TestCommands::init() {
    // Records of an earlier row would otherwise count as opened by the next one.
    m_recorder->clear();
}

void TestCommands::verifyOpenedOnly(TfrmMain &window, const QByteArray &expected) {
    // The expected record is awaited before the end command is issued. Openers run independently,
    // so "<end>" could otherwise overtake it.
    if (!expected.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->record(), expected, kWaitMs);
    window.HandleParam("cmd:run:end");
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->record().endsWith("<end>\n"), kWaitMs);
    // For "cmd:run:notes.txt" the whole record is "<notes.txt>\n<end>\n"; for a command that opens
    // nothing it is just "<end>\n".
    QCOMPARE(m_recorder->record(), expected + "<end>\n");
}

// The logged column leaves out the " not connected" line, which pcCommands() puts in front. The
// opened column holds what the recorder writes, one "<name>" line per open.
void TestCommands::pcCommands_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("logged");
    QTest::addColumn<QByteArray>("opened");

    QTest::newRow("run") << QByteArray("cmd:run:notes.txt")
                         << QList<QByteArray>{" > cmd:run:notes.txt", " Command: run:notes.txt"}
                         << QByteArray("<notes.txt>\n");
    // One command does both: the name after run: is opened with its play: still on it, and
    // song.wav is played as well.
    QTest::newRow("run then play") << QByteArray("cmd:run:play:song.wav")
                                   << QList<QByteArray>{" > cmd:run:play:song.wav",
                                                        " Command: run:play:song.wav", " Playback started"}
                                   << QByteArray("<play:song.wav>\n");
    // There is no file "run:song.wav".
    QTest::newRow("play keeps run:") << QByteArray("cmd:play:run:song.wav")
                                     << QList<QByteArray>{" > cmd:play:run:song.wav",
                                                          " Command: play:run:song.wav",
                                                          " Error: Cannot be played"}
                                     << QByteArray();
    // A file that cannot be played is reported in the log; pcCommands() checks that no error box
    // appears.
    QTest::newRow("missing media file")
        << QByteArray("cmd:play:missing.wav")
        << QList<QByteArray>{" > cmd:play:missing.wav", " Command: play:missing.wav",
                             " Error: Cannot be played"}
        << QByteArray();
    // The prefix is case-sensitive, so this is a board command, and with the link closed only its
    // echo is left.
    QTest::newRow("CMD: is for the board")
        << QByteArray("CMD:run:x") << QList<QByteArray>{" > CMD:run:x"} << QByteArray();
    QTest::newRow("RUN: does nothing")
        << QByteArray("cmd:RUN:x") << QList<QByteArray>{" > cmd:RUN:x", " Command: RUN:x"} << QByteArray();
    QTest::newRow("cmd: alone") << QByteArray("cmd:") << QList<QByteArray>{" > cmd:", " Command: "}
                                << QByteArray();
    // The inner Cmd: is removed whatever its case, which leaves "run:x" and opens x.
    QTest::newRow("every cmd: goes") << QByteArray("cmd:run:Cmd:x")
                                     << QList<QByteArray>{" > cmd:run:Cmd:x", " Command: run:x"}
                                     << QByteArray("<x>\n");
    QTest::newRow("run a Latin-1 name")
        << QByteArray("cmd:run:caf\xe9.txt")
        << QList<QByteArray>{" > cmd:run:caf\xe9.txt", " Command: run:caf\xe9.txt"}
        << QByteArray("<caf\xe9.txt>\n");
    // Playing does not go through the opener, so nothing is recorded even though playback starts.
    QTest::newRow("play a Latin-1 name")
        << QByteArray("cmd:play:chanson d'\xe9t\xe9.wav")
        << QList<QByteArray>{" > cmd:play:chanson d'\xe9t\xe9.wav", " Command: play:chanson d'\xe9t\xe9.wav",
                             " Playback started"}
        << QByteArray();
    // Outer blanks go, but everything after run: stays one name. The semicolon separates nothing,
    // as the single pair of brackets shows.
    QTest::newRow("trimmed, one name with blanks")
        << QByteArray(" \tcmd:run:my notes; rm x.txt \r\n")
        << QList<QByteArray>{" > cmd:run:my notes; rm x.txt", " Command: run:my notes; rm x.txt"}
        << QByteArray("<my notes; rm x.txt>\n");
}

void TestCommands::pcCommands() {
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, logged);
    QFETCH(QByteArray, opened);

    WindowHarness harness;
    TfrmMain &window = harness.start();
    window.HandleParam(text);
    // There is no wait before this comparison: with the link closed, the lines must be in the log
    // when HandleParam() returns.
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" not connected"} + logged);
    verifyOpenedOnly(window, opened);
    QVERIFY(harness.errors.isEmpty());
}

void TestCommands::closedLinkLogsOnlyTheEchoLine() {
    WindowHarness harness;
    TfrmMain &window = harness.start();
    window.HandleParam("LED=1");
    window.HandleParam("x GET /x HTTP/1.0");
    QCOMPARE(harness.logTexts(), (QList<QByteArray>{" not connected", " > LED=1", " > x GET /x HTTP/1.0"}));
    // The echo line of a command carries its request line into the queue.
    QCOMPARE(window.urlQueue().size(), std::size_t(1));
}

void TestCommands::boardCommands_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<std::size_t>("queued");

    QTest::newRow("LED=1") << QByteArray("LED=1") << QByteArray("LED=1") << std::size_t(0);
    QTest::newRow("trimmed") << QByteArray(" \tLED=1\r\n") << QByteArray("LED=1") << std::size_t(0);
    QTest::newRow("CMD: in capitals") << QByteArray("CMD:run:x") << QByteArray("CMD:run:x") << std::size_t(0);
    QTest::newRow("request line") << QByteArray("x GET /x HTTP/1.0") << QByteArray("x GET /x HTTP/1.0")
                                  << std::size_t(1);
    // An empty command sends nothing, yet it is echoed as " > " and still has to take the full
    // pause.
    QTest::newRow("empty") << QByteArray() << QByteArray() << std::size_t(0);
}

void TestCommands::boardCommands() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, sent);
    QFETCH(std::size_t, queued);

    BoardGateway gateway;
    QElapsedTimer held;
    // Started before the command is handed over, so the 100 ms checked below cover its whole turn.
    held.start();
    gateway.harness.window().HandleParam(text);
    QVERIFY(gateway.harness.waitForCommands());
    QVERIFY(held.elapsed() >= 100);
    QCOMPARE(gateway.harness.logTexts(), QList<QByteArray>{" > " + sent});
    // Read only after the commands went idle, so the marker follows the command's own bytes.
    QCOMPARE(gateway.receivedBeforeMarker(), sent);
    QCOMPARE(gateway.harness.window().urlQueue().size(), queued);
}

void TestCommands::largeCommandArrivesWholeWhenTheBoardKeepsPace() {
    BoardGateway gateway;
    // Far more than a pseudo-terminal takes before its reader drains it.
    const QByteArray command = pattern(256 * 1024);
    QByteArray received;
    // The board is read on a second thread because this one runs the event loop while it waits.
    // With no reader the terminal would fill up and the command could not drain.
    std::thread reader([&] { received = gateway.board.receive(command.size()); });
    gateway.harness.window().HandleParam(command);
    QVERIFY(gateway.harness.waitForCommands());
    // The join must come before received is looked at, since the thread writes it.
    reader.join();
    QCOMPARE(received.size(), command.size());
    QVERIFY(received == command);
}

// The bytes come either from the command or from a direct write before an empty command, whose
// drain has to cover them too.
void TestCommands::whatIsQueuedAfterTheBoundIsPurged_data() {
    QTest::addColumn<bool>("queuedBefore");
    QTest::newRow("the command itself") << false;
    QTest::newRow("queued before an empty command") << true;
}

void TestCommands::whatIsQueuedAfterTheBoundIsPurged() {
    QFETCH(bool, queuedBefore);
    // At this speed 64 KiB need about 160 ms; the board reads nothing meanwhile.
    BoardGateway gateway(u"4000000"_s);
    const QByteArray bytes = pattern(64 * 1024);
    if (queuedBefore)
        QCOMPARE(gateway.link().write(bytes), bytes.size());
    gateway.harness.window().HandleParam(queuedBefore ? QByteArray() : bytes);
    QVERIFY(gateway.harness.waitForCommands());
    const QByteArray sent = gateway.receivedBeforeMarker();
    // The board may get what the terminal had already taken before the purge, but not everything,
    // and it must be an unbroken start of the bytes.
    QVERIFY2(sent.size() < bytes.size(), QByteArray::number(sent.size()).constData());
    QVERIFY(bytes.startsWith(sent));
}

void TestCommands::startupArgumentsRunAsCommands() {
    WindowHarness harness;
    // The first argument has a blank and a newline around it, so it also shows the trimming. The
    // commands run without echo lines, yet the request line still reaches the queue.
    TfrmMain &window = harness.start({" cmd:run:first\n", "LED=1", "cmd:run:second", "GET /x HTTP/1.0"});
    QCOMPARE(harness.logTexts(), QList<QByteArray>{" not connected"});
    QCOMPARE(window.urlQueue().size(), std::size_t(1));
    // Each opener runs on its own, so their records may come in either order.
    const auto opened = [this] {
        QList<QByteArray> lines = m_recorder->record().split('\n');
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    // Splitting "<first>\n<second>\n" leaves an empty piece after the last newline, which sorts to
    // the front.
    QTRY_COMPARE_WITH_TIMEOUT(opened(), (QList<QByteArray>{"", "<first>", "<second>"}), kWaitMs);
}

// Opening a media file lets events run; a command among them takes its turn after the play command.
void TestCommands::commandThatComesWhileAFileOpensWaits() {
    WindowHarness harness;
    TfrmMain &window = harness.start();
    // A zero timer fires as soon as events are processed, which the opening of the file does.
    QTimer::singleShot(0, &window, [&window] { window.HandleParam("meanwhile"); });
    window.HandleParam("cmd:play:song.wav");
    QVERIFY(harness.waitForCommands());
    QCOMPARE(harness.logTexts(),
             (QList<QByteArray>{" not connected", " > cmd:play:song.wav", " Command: play:song.wav",
                                " Playback started", " > meanwhile"}));
}

// The file is a pipe that its writer never writes: opening it waits in the player's local loop
// until Exit ends that loop, as it ends the program's own.
void TestCommands::exitWhileAFileOpensRunsNothingAfterIt() {
    const QString pipe = m_dir.filePath(u"waiting.wav"_s);
    QCOMPARE(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const int writer = ::open(QFile::encodeName(pipe).constData(), O_RDWR | O_CLOEXEC); // needs no reader
    QVERIFY(writer >= 0);
    // The writer, the player's own descriptor and the one the back end reads from.
    const auto backEndReads = [path = QFileInfo(pipe).canonicalFilePath()] {
        const QFileInfoList descriptors =
            QDir(u"/proc/self/fd"_s).entryInfoList(QDir::System | QDir::NoDotAndDotDot);
        return std::count_if(descriptors.begin(), descriptors.end(), [&path](const QFileInfo &descriptor) {
                   return descriptor.symLinkTarget() == path;
               }) >= 3;
    };
    WindowHarness harness;
    TfrmMain &window = harness.start();
    connect(&window, &TfrmMain::exitRequested, this, [] { QCoreApplication::exit(0); });
    bool exitWhileOpening = false;
    QTimer whileOpening;
    connect(&whileOpening, &QTimer::timeout, this, [&] {
        const bool opening = !window.commandSequence().isIdle();
        if (opening && !backEndReads())
            return;
        whileOpening.stop();
        window.HandleParam("cmd:run:after-exit");
        exitWhileOpening = opening;
        harness.button("btnExt")->click();
        // The back end reads the end of the file, so that the player can close it as the loop ends.
        ::close(writer);
    });
    connect(&window.activityLog(), &ActivityLog::lineWritten, this, [&] {
        if (window.activityLog().lastLine().endsWith(" Command: play:waiting.wav"))
            whileOpening.start(10);
    });
    QTimer::singleShot(0, &window, [&window] { window.HandleParam("cmd:play:waiting.wav"); });
    QCoreApplication::exec();
    QVERIFY(exitWhileOpening);
    QVERIFY(!harness.logTexts().contains(" > cmd:run:after-exit"));
    QCOMPARE(harness.logTexts().last(), QByteArray(" Error: Cannot be played"));
}

void TestCommands::programLoadsMediaBackEndOnlyToPlay_data() {
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("no play command") << QByteArray("cmd:run:x") << false;
    // The path is absolute because the program runs in a folder of its own, not in this test's.
    QTest::newRow("play command") << QByteArray("cmd:play:" +
                                                QFile::encodeName(m_dir.filePath(u"song.wav"_s)))
                                  << true;
}

// The real program, started with one command in a folder of its own.
void TestCommands::programLoadsMediaBackEndOnlyToPlay() {
    QFETCH(QByteArray, command);
    QFETCH(bool, loaded);

    ProgramCopy program;
    QVERIFY(program.isValid());
    QVERIFY(program.start({QFile::decodeName(command)}));
    // The settings are read after the start-up arguments ran.
    QTRY_COMPARE_WITH_TIMEOUT(readFileBytes(program.settingsPath()),
                              QByteArray("[User]\nWebServerPort=8080\n"), kWaitMs);
    // Linux lists the files mapped into a process here, so a loaded plugin library shows by its
    // name.
    const QByteArray maps = readFileBytes(u"/proc/%1/maps"_s.arg(program.process().processId()));
    // An empty read would let the row without a play command pass for nothing.
    QVERIFY(!maps.isEmpty());
    QCOMPARE(maps.contains("mediaplugin"), loaded);
    QCOMPARE(program.process().state(), QProcess::Running);
}

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
