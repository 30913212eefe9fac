#include "desktop/mediaplayerbar.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/wavfile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

// Whether the multimedia back end has been loaded into this process.
bool backEndLoaded() {
    return readFileBytes(QStringLiteral("/proc/self/maps")).contains("mediaplugin");
}

// Which of Play, Pause and Stop are enabled, as "PPS" with '-' for a disabled one.
QByteArray enabledButtons(const MediaPlayerBar &bar) {
    QByteArray shown;
    shown += bar.playButton()->isEnabled() ? 'P' : '-';
    shown += bar.pauseButton()->isEnabled() ? 'P' : '-';
    shown += bar.stopButton()->isEnabled() ? 'S' : '-';
    return shown;
}

} // namespace

class TestMediaPlayer final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // Runs first: nothing before it has played anything.
    void startsWithoutBackEnd();
    void buttonsFollowPlayback();
    void playsToTheEnd();
    void failedOpenLeavesNoFile_data();
    void failedOpenLeavesNoFile();
    void openOvertakenWhileWaitingFails();

private:
    // File names are bytes, as the commands hand them on.
    QByteArray path(const QByteArray &name) const { return QFile::encodeName(m_dir.path()) + '/' + name; }

    QTemporaryDir m_dir;
};

void TestMediaPlayer::initTestCase() {
    QVERIFY(m_dir.isValid());
    writeFileBytes(QFile::decodeName(path("long.wav")), toneWav(30s));
    writeFileBytes(QFile::decodeName(path("short.wav")), toneWav(200ms));
    writeFileBytes(QFile::decodeName(path("text.wav")), "this is no sound at all\n");
    QVERIFY(QDir(m_dir.path()).mkdir(QStringLiteral("folder.wav")));
}

void TestMediaPlayer::startsWithoutBackEnd() {
    MediaPlayerBar bar;
    QCOMPARE(enabledButtons(bar), "PPS");
    bar.playButton()->click();
    bar.pauseButton()->click();
    bar.stopButton()->click();
    QCOMPARE(enabledButtons(bar), "PPS");
    QVERIFY(!backEndLoaded());

    QVERIFY(bar.playFile(path("short.wav")));
    QVERIFY(backEndLoaded());
}

void TestMediaPlayer::buttonsFollowPlayback() {
    MediaPlayerBar bar;
    QVERIFY(bar.playFile(path("long.wav")));
    QCOMPARE(enabledButtons(bar), "-PS");
    bar.pauseButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(enabledButtons(bar), "P-S", kWaitMs);
    bar.playButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(enabledButtons(bar), "-PS", kWaitMs);
    bar.stopButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(enabledButtons(bar), "P--", kWaitMs);
    bar.playButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(enabledButtons(bar), "-PS", kWaitMs);
}

void TestMediaPlayer::playsToTheEnd() {
    MediaPlayerBar bar;
    QVERIFY(bar.playFile(path("short.wav")));
    QCOMPARE(enabledButtons(bar), "-PS");
    // Playback runs and ends by itself; the file stays open to be played again.
    QTRY_COMPARE_WITH_TIMEOUT(enabledButtons(bar), "P--", kWaitMs);
    bar.playButton()->click();
    QTRY_COMPARE_WITH_TIMEOUT(enabledButtons(bar), "-PS", kWaitMs);
}

void TestMediaPlayer::failedOpenLeavesNoFile_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("missing file") << path("missing.wav");
    QTest::newRow("not a sound") << path("text.wav");
    QTest::newRow("folder") << path("folder.wav");
    QTest::newRow("empty name") << QByteArray();
}

void TestMediaPlayer::failedOpenLeavesNoFile() {
    QFETCH(QByteArray, name);
    MediaPlayerBar bar;
    QVERIFY(bar.playFile(path("long.wav")));
    QVERIFY(!bar.playFile(name));
    QCOMPARE(enabledButtons(bar), "PPS");
    // With no file open the buttons do nothing.
    bar.playButton()->click();
    QCOMPARE(enabledButtons(bar), "PPS");
}

// Other work runs while a file opens, a second play among it; the second wins.
void TestMediaPlayer::openOvertakenWhileWaitingFails() {
    MediaPlayerBar bar;
    bool secondPlays = false;
    QTimer::singleShot(0, &bar, [&] { secondPlays = bar.playFile(path("long.wav")); });
    QVERIFY(!bar.playFile(path("short.wav")));
    QVERIFY(secondPlays);
    QCOMPARE(enabledButtons(bar), "-PS");
}

QTEST_MAIN(TestMediaPlayer)
#include "tst_mediaplayer.moc"
