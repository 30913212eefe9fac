#include "tests/support/testfiles.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The real program, started as a user would start it.
class TestProgram final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void firstStartInEmptyFolderWritesTheServerPort();
};

void TestProgram::firstStartInEmptyFolderWritesTheServerPort() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(u"borvane_gw"_s);
    QVERIFY(QFile::copy(qEnvironmentVariable("GATEWAY_PROGRAM"), program));

    QProcess process;
    process.setProgram(program);
    process.start();
    QVERIFY(process.waitForStarted());
    const QString settings = dir.filePath(u"borvane_gw.ini"_s);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(settings), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(readFileBytes(settings), QByteArray("[User]\nWebServerPort=8080\n"), 10000);
    QCOMPARE(process.state(), QProcess::Running);
    process.kill();
    process.waitForFinished();
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
