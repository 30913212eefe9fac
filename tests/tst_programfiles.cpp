#include "base/programfiles.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Where a program's settings file and data log file live.
class TestProgramFiles final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void placeFollowsTheProgramsFolder_data();
    void placeFollowsTheProgramsFolder();

private:
    QTemporaryDir m_dir;
};

void TestProgramFiles::init() {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(u"config"_s)));
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir.filePath(u"state"_s)));
}

void TestProgramFiles::cleanup() {
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_STATE_HOME");
}

void TestProgramFiles::placeFollowsTheProgramsFolder_data() {
    QTest::addColumn<QString>("program"); // below the test's folder unless absolute
    QTest::addColumn<bool>("settingsThere");
    QTest::addColumn<bool>("beside");
    // Root can write every one of these folders: an installed program never writes beside itself.
    QTest::newRow("/usr/bin") << u"/usr/bin/borvane_gw"_s << false << false;
    QTest::newRow("/usr/local/bin (install.sh --system)") << u"/usr/local/bin/borvane_gw"_s << false << false;
    QTest::newRow("/bin") << u"/bin/borvane_gw"_s << false << false;
    QTest::newRow("/sbin") << u"/sbin/borvane_gw"_s << false << false;
    QTest::newRow("/opt") << u"/opt/borvane-gw/bin/borvane_gw"_s << false << false;
    QTest::newRow("/usr itself") << u"/usr/borvane_gw"_s << false << false;
    // A copy of the user's own keeps its files beside itself.
    QTest::newRow("a build") << u"build/borvane_gw"_s << false << true;
    QTest::newRow("a build with its settings") << u"build/borvane_gw"_s << true << true;
    QTest::newRow("a folder named usr of the user's") << u"usr/bin/borvane_gw"_s << false << true;
    QTest::newRow("a folder named opt2 of the user's") << u"opt2/borvane_gw"_s << false << true;
    // A folder that nobody can write, root included.
    QTest::newRow("a folder that is a file") << u"file/borvane_gw"_s << false << false;
}

void TestProgramFiles::placeFollowsTheProgramsFolder() {
    QFETCH(QString, program);
    QFETCH(bool, settingsThere);
    QFETCH(bool, beside);
    if (QDir::isRelativePath(program)) {
        program = m_dir.filePath(program);
        const QString folder = QFileInfo(program).absolutePath();
        if (folder.endsWith(u"/file"_s))
            writeFileBytes(folder, "not a folder");
        else
            QVERIFY(QDir().mkpath(folder));
        if (settingsThere)
            writeFileBytes(companionFilePath(program, u".ini"_s), "[User]\n");
    }
    const ProgramFiles files = ProgramFiles::forProgram(program);
    if (beside) {
        QCOMPARE(files.settingsFile, companionFilePath(program, u".ini"_s));
        QCOMPARE(files.dataLogFile, companionFilePath(program, u".log"_s));
    } else {
        QCOMPARE(files.settingsFile, m_dir.filePath(u"config/borvane-gw/borvane_gw.ini"_s));
        QCOMPARE(files.dataLogFile, m_dir.filePath(u"state/borvane-gw/borvane_gw.log"_s));
    }
    QCOMPARE(files.ignoredSettingsFile, QString());
}

QTEST_GUILESS_MAIN(TestProgramFiles)
#include "tst_programfiles.moc"
