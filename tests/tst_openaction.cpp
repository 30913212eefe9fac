/*
 * Checks how performOpenAction treats a name: as a program to start directly, or as an argument
 * for xdg-open. initTestCase fills a temporary folder with documents, scripts and odd names and
 * makes it the current folder, so the relative names in the rows resolve there. Programs report by
 * writing a file, and names handed to xdg-open show up in the shared recorder, which is cleared
 * before each row. Both arrive after the call returns, so the tests poll for them.
 */
#include "core/openaction.h"
#include "tests/support/openrecorder.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A program that records how many arguments it got into a file of its own name.
void writeProgram(const QString &path, const QByteArray &marker) {
    // For "tool" and the marker "here" the script writes "here 0" to tool.ran when started without
    // arguments. The single quotes keep a path with a blank in one piece, so the path itself must
    // hold no single quote.
    writeFileBytes(path, "#!/bin/sh\necho \"" + marker + " $#\" > '" + QFile::encodeName(path) + ".ran'\n");
    QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeUser);
}

} // namespace

class TestOpenAction final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void opens_data();
    void opens();
    void namesAreBytes_data();
    void namesAreBytes();

private:
    QTemporaryDir m_dir;
    QString m_oldCurrent;
    // Created in initTestCase, because it needs the bin folder to exist first.
    std::unique_ptr<OpenRecorder> m_recorder;
};

void TestOpenAction::initTestCase() {
    QVERIFY(m_dir.isValid());
    const QDir dir(m_dir.path());
    QVERIFY(dir.mkdir(QStringLiteral("bin")));
    QVERIFY(dir.mkdir(QStringLiteral("folder")));
    m_recorder = std::make_unique<OpenRecorder>(dir.filePath(QStringLiteral("bin")));
    // Started programs inherit this folder too, which lets a script write to a relative name that
    // the test then reads.
    QVERIFY(QDir::setCurrent(m_dir.path()));

    writeFileBytes(dir.filePath(QStringLiteral("notes.txt")), "notes");
    writeProgram(dir.filePath(QStringLiteral("tool")), "here");
    // A program of the same name on PATH must not be started in its place.
    writeProgram(dir.filePath(QStringLiteral("bin/tool")), "path");
    writeProgram(dir.filePath(QStringLiteral("my tool")), "here");
    // Has the execute permission but no "#!" line; script.sh below is the reverse. Neither alone
    // makes a file a program.
    const QString marked = dir.filePath(QStringLiteral("marked.txt"));
    writeFileBytes(marked, "echo not a program\n");
    QFile::setPermissions(marked, QFile::permissions(marked) | QFile::ExeUser);
    writeFileBytes(dir.filePath(QStringLiteral("script.sh")), "#!/bin/sh\necho not executable\n");
    // Latin-1 names, which are no UTF-8; the program records the name it was started by.
    writeFileNamedByBytes("caf\xe9.txt", "notes");
    // The output has a plain ASCII name because the test reads it through a QString, which need
    // not carry the byte e9 unchanged.
    writeFileNamedByBytes("caf\xe9", "#!/bin/sh\necho \"$0 $#\" > latin1.ran\n", /*executable=*/true);
    writeFileBytes(dir.filePath(QStringLiteral("-notes.txt")), "notes");
}

void TestOpenAction::init() {
    // Runs before every data row, so a name recorded by an earlier row cannot satisfy a later one.
    m_recorder->clear();
}

void TestOpenAction::opens_data() {
    QTest::addColumn<QByteArray>("name");
    // Empty when the name goes to xdg-open, else the file the started program writes.
    QTest::addColumn<QString>("ranFile");

    QTest::newRow("document") << QByteArray("notes.txt") << QString();
    QTest::newRow("missing file") << QByteArray("missing.txt") << QString();
    QTest::newRow("folder") << QByteArray("folder") << QString();
    QTest::newRow("address") << QByteArray("http://127.0.0.1:8/x?a=1&b=2") << QString();
    // Quotes, a semicolon and $(e) would split or run something if a shell saw them; the record
    // must show the whole text inside one pair of brackets.
    QTest::newRow("shell text stays one name") << QByteArray("a b; touch c \"d\" $(e) 'f'") << QString();
    QTest::newRow("executable mark without program start") << QByteArray("marked.txt") << QString();
    QTest::newRow("script without execute permission") << QByteArray("script.sh") << QString();
    QTest::newRow("program beside us") << QByteArray("tool") << QStringLiteral("tool.ran");
    QTest::newRow("program with a blank in its name")
        << QByteArray("my tool") << QStringLiteral("my tool.ran");
    QTest::newRow("Latin-1 document name") << QByteArray("caf\xe9.txt") << QString();
}

void TestOpenAction::opens() {
    QFETCH(QByteArray, name);
    QFETCH(QString, ranFile);

    // A file left from an earlier start would pass the check below at once. For xdg-open rows the
    // name is empty and nothing is removed.
    QFile::remove(ranFile);
    QVERIFY(performOpenAction(name));
    QByteArray expectedRecord;
    if (ranFile.isEmpty()) {
        // The recorder writes one bracketed line per name, so notes.txt becomes "<notes.txt>" and
        // a newline.
        expectedRecord = '<' + name + ">\n";
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->record(), expectedRecord, kWaitMs);
    } else {
        // "here" rules out the program in bin, which would write "path", and 0 shows that no
        // argument was passed.
        QTRY_COMPARE_WITH_TIMEOUT(readFileBytes(ranFile), QByteArray("here 0\n"), kWaitMs);
    }
    // A later open shows that nothing else was handed to xdg-open.
    QVERIFY(performOpenAction("end"));
    QTRY_VERIFY_WITH_TIMEOUT(m_recorder->record().endsWith("<end>\n"), kWaitMs);
    // For a program row expectedRecord is still empty, so the record must be the end line alone.
    QCOMPARE(m_recorder->record(), expectedRecord + "<end>\n");
}

void TestOpenAction::namesAreBytes_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("recorded");
    const QByteArray here = QFile::encodeName(m_dir.path()) + '/';
    // An empty second column selects the branch that reads latin1.ran instead of the recorder.
    QTest::newRow("Latin-1 program started directly") << QByteArray("caf\xe9") << QByteArray();
    // A name that begins with "-" is no option for xdg-open.
    QTest::newRow("existing file beginning with -")
        << QByteArray("-notes.txt") << "<" + here + "-notes.txt>\n";
    // The folder is put in front even though no such file exists, so xdg-open sees a path that
    // starts with "/".
    QTest::newRow("missing file beginning with -") << QByteArray("--help") << "<" + here + "--help>\n";
}

void TestOpenAction::namesAreBytes() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, recorded);
    QFile::remove(QStringLiteral("latin1.ran"));
    QVERIFY(performOpenAction(name));
    if (recorded.isEmpty()) {
        // The script's $0 must be the full path with the byte e9 intact, followed by 0 arguments.
        QTRY_COMPARE_WITH_TIMEOUT(readFileBytes(QStringLiteral("latin1.ran")),
                                  QFile::encodeName(m_dir.path()) + "/caf\xe9 0\n", kWaitMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_recorder->record(), recorded, kWaitMs);
    }
}

QTEST_GUILESS_MAIN(TestOpenAction)
#include "tst_openaction.moc"
