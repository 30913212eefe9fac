/*
 * Checks the bytes DataLog leaves on disk: the header of a new file, the form of an entry, and how
 * missing files and folders are handled. The expected file is loaded once, before the tests, which
 * share one temporary folder and so use different file names. Timestamps change from run to run
 * and are masked before comparison.
 */
#include "base/programfiles.h"
#include "core/datalog.h"
#include "tests/support/testfiles.h"
#include "tests/support/timestampmask.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class tst_DataLog final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void newFileGetsHeaderAndEntries();
    void existingEmptyFileIsExtendedWithoutHeader();
    void deletedFileIsCreatedAgain();
    void unwritableFolderFails();
    void perUserFolderIsMadeByTheFirstEntry();

private:
    QByteArray m_expected;
    QTemporaryDir m_dir;
};

void tst_DataLog::initTestCase() {
    useCTimeFormat();
    QVERIFY(m_dir.isValid());
    // The deleted-file test cuts its header from these bytes too, so an empty read has to stop the
    // run here.
    m_expected = readFileBytes(QFINDTESTDATA("data/datalog_new.txt"));
    QVERIFY(!m_expected.isEmpty());
}

void tst_DataLog::newFileGetsHeaderAndEntries() {
    const QString path = m_dir.filePath(QStringLiteral("new.log"));
    DataLog log(path);
    QVERIFY(log.appendDataLog("OK\r"));
    QVERIFY(log.appendDataLog("\nGET /a HTTP/1.0\r"));
    QCOMPARE(maskedTimestamps(readFileBytes(path)), m_expected);
}

void tst_DataLog::existingEmptyFileIsExtendedWithoutHeader() {
    const QString path = m_dir.filePath(QStringLiteral("empty.log"));
    writeFileBytes(path, {});
    DataLog log(path);
    QVERIFY(log.appendDataLog("OK\r"));
    // The entry keeps its own \r and gains \r\n, which gives OK\r\r\n.
    QCOMPARE(maskedTimestamps(readFileBytes(path)), QByteArray("@TS@: OK\r\r\n"));
}

void tst_DataLog::deletedFileIsCreatedAgain() {
    const QString path = m_dir.filePath(QStringLiteral("deleted.log"));
    DataLog log(path);
    QVERIFY(log.appendDataLog("first\r"));
    // The same DataLog object carries on after the removal, so its next append has to notice that
    // the file is gone.
    QVERIFY(QFile::remove(path));
    QVERIFY(log.appendDataLog("OK\r"));
    // In the header a line break follows the timestamp, so the mask with colon and blank first
    // matches at the first entry, and everything left of it is header.
    const QByteArray header = m_expected.left(m_expected.indexOf("@TS@: "));
    QCOMPARE(maskedTimestamps(readFileBytes(path)), header + "@TS@: OK\r\r\n");
}

void tst_DataLog::unwritableFolderFails() {
    // A folder that is a regular file stops root as well.
    const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
    writeFileBytes(blocker, "not a folder");
    const QString path = blocker + QStringLiteral("/gateway.log");
    DataLog log(path);
    QVERIFY(!log.appendDataLog("OK\r"));
    QVERIFY2(log.errorString().contains(path), qPrintable(log.errorString()));
    QCOMPARE(readFileBytes(blocker), QByteArray("not a folder"));
}

void tst_DataLog::perUserFolderIsMadeByTheFirstEntry() {
    // A program whose folder cannot be written (it is a regular file, which stops root too).
    const QString program = m_dir.filePath(QStringLiteral("installed/borvane_gw"));
    writeFileBytes(m_dir.filePath(QStringLiteral("installed")), "not a folder");
    const QString state = m_dir.filePath(QStringLiteral("state"));
    // Both variables must be set before forProgram works out the paths.
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));

    const ProgramFiles files = ProgramFiles::forProgram(program);
    QCOMPARE(files.dataLogFile, state + QStringLiteral("/borvane-gw/borvane_gw.log"));
    QVERIFY(!QFileInfo::exists(state));
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("config"))));

    DataLog log(files.dataLogFile);
    QVERIFY(log.appendDataLog("OK\r"));
    QVERIFY(maskedTimestamps(readFileBytes(files.dataLogFile)).endsWith("@TS@: OK\r\r\n"));
    // The masked value is empty only when neither group nor others may read the folder.
    QCOMPARE(QFileInfo(state + QStringLiteral("/borvane-gw")).permissions() &
                 (QFile::ReadGroup | QFile::ReadOther),
             QFile::Permissions());
}

QTEST_GUILESS_MAIN(tst_DataLog)
#include "tst_datalog.moc"
