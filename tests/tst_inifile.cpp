/*
 * Checks how IniFile reads and edits a settings file, and that Settings turns a failed write into
 * a GatewayError. Before each test, init() makes a fresh temporary folder; the tests work on files
 * in it and mostly compare the raw bytes left on disk, so line ends and neighbouring keys count as
 * much as the value. The program defines its own fsync, which notes what is synced while a flag is
 * set and then makes the real system call. Tests that depend on file modes write from a forked
 * child that has given up root's rights.
 */
#include "base/gatewayerror.h"
#include "core/inifile.h"
#include "core/settings.h"
#include "tests/support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every fsync of the test process while recording: what the descriptor names
// and, for a folder, what the file under test holds at that moment.
bool g_recordSyncs = false;
QList<std::pair<QString, QByteArray>> g_syncedPaths;
QString g_recordedFile;

} // namespace

// Takes the place of the C library's fsync for this program, the settings code included.
extern "C" int fsync(int fd) {
    if (g_recordSyncs) {
        // The link under /proc/self/fd leads to the open file or folder itself, so a path comes
        // back even though fsync gets only a number.
        const QString target = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(fd));
        g_syncedPaths.append({target, readFileBytes(g_recordedFile)});
    }
    // A direct system call, because calling fsync() here would come back to this function without
    // end.
    return int(::syscall(SYS_fsync, fd));
}

class TestIniFile final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void reads_data();
    void reads();
    void writes_data();
    void writes();
    void valueEndsAtItsFirstLineBreak_data();
    void valueEndsAtItsFirstLineBreak();
    void writeSyncsTheFolderAfterTheRename();
    void missingFolderIsMadeByTheFirstWrite();
    void newFileHoldsTheSectionAndKey();
    void longValueIsCut();
    void unwritableFolderFails();
    void folderRefusingNewFilesRewritesInPlace();
    void unreadableFileIsNotOverwritten();

private:
    QString path() const { return m_dir->filePath(QStringLiteral("gw.ini")); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestIniFile::init() {
    // Assigning the new folder destroys the QTemporaryDir of the test or data row before, which
    // deletes that folder with its files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    g_recordedFile = path();
}

void TestIniFile::reads_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QByteArray>("value");
    const QByteArray fallback = "default";
    QTest::newRow("exact") << QByteArray("[User]\nPort=3\n") << QByteArray("3");
    QTest::newRow("letter case of section and key") << QByteArray("[uSER]\nport=4\n") << QByteArray("4");
    QTest::newRow("blanks around key and value")
        << QByteArray("[ User ]\n  Port  =  5 6  \n") << QByteArray("5 6");
    QTest::newRow("CR LF lines") << QByteArray("[User]\r\nPort=7\r\n") << QByteArray("7");
    // The fallback stands in only for a key that is not there; a key with nothing after its =
    // reads as empty.
    QTest::newRow("empty value is not the default") << QByteArray("[User]\nPort=\n") << QByteArray();
    QTest::newRow("first of duplicates") << QByteArray("[User]\nPort=1\nPort=2\n") << QByteArray("1");
    QTest::newRow("missing key") << QByteArray("[User]\nBaud=9600\n") << fallback;
    QTest::newRow("key in another section") << QByteArray("[Other]\nPort=1\n[User]\n") << fallback;
    QTest::newRow("missing section") << QByteArray("Port=1\n") << fallback;
    QTest::newRow("empty file") << QByteArray() << fallback;
    // A marker for reads(), which then writes no file; these bytes are never parsed.
    QTest::newRow("no file") << QByteArray("(none)") << fallback;
    // The three bytes stand before the [ of the first line, so a reader that did not skip them
    // would miss the section.
    QTest::newRow("byte-order mark before the section")
        << QByteArray("\xef\xbb\xbf[User]\nPort=3\n") << QByteArray("3");
    QTest::newRow("CR lines") << QByteArray("[User]\rBaud=1\rPort=8\r") << QByteArray("8");
    QTest::newRow("CR CR LF lines") << QByteArray("[User]\r\r\nPort=-1\r\r\nBaud=1\r\r\n")
                                    << QByteArray("-1");
    QTest::newRow("last line ends with a bare CR") << QByteArray("[User]\nPort=9600\r") << QByteArray("9600");
}

void TestIniFile::reads() {
    QFETCH(QByteArray, contents);
    QFETCH(QByteArray, value);
    if (contents != "(none)")
        writeFileBytes(path(), contents);
    QCOMPARE(IniFile(path()).readString("User", "Port", "default"), value);
}

void TestIniFile::writes_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("after");
    // The line is found by its key whatever the letter case and blanks, then written anew: "  port
    // = 1" becomes "Port=42" with the caller's spelling. Port=9 in [Other] and the comment line
    // stay.
    QTest::newRow("replaced in its place")
        << QByteArray("; mine\n[User]\n  port = 1\nBaud=9600\n\n[Other]\nPort=9\n") << QByteArray("Port")
        << QByteArray("; mine\n[User]\nPort=42\nBaud=9600\n\n[Other]\nPort=9\n");
    QTest::newRow("added at the end of its section")
        << QByteArray("[User]\nBaud=9600\n\n[Other]\nx = y\n") << QByteArray("Port")
        << QByteArray("[User]\nBaud=9600\nPort=42\n\n[Other]\nx = y\n");
    QTest::newRow("section added at the end") << QByteArray("[Other]\r\nx=1\r\n") << QByteArray("Port")
                                              << QByteArray("[Other]\r\nx=1\r\n[User]\r\nPort=42\r\n");
    QTest::newRow("file without final line end")
        << QByteArray("[User]\nBaud=1") << QByteArray("Port") << QByteArray("[User]\nBaud=1\nPort=42\n");
    QTest::newRow("CR LF kept") << QByteArray("[User]\r\nPort=1\r\n") << QByteArray("Port")
                                << QByteArray("[User]\r\nPort=42\r\n");
    QTest::newRow("each line keeps its own end")
        << QByteArray("[User]\r\nBaud=1\nPort=1\r\nx=2") << QByteArray("Port")
        << QByteArray("[User]\r\nBaud=1\nPort=42\r\nx=2");
    QTest::newRow("byte-order mark kept") << QByteArray("\xef\xbb\xbf[User]\nPort=1\n") << QByteArray("Port")
                                          << QByteArray("\xef\xbb\xbf[User]\nPort=42\n");
    QTest::newRow("byte-order mark before a new section")
        << QByteArray("\xef\xbb\xbf; mine\n") << QByteArray("Port")
        << QByteArray("\xef\xbb\xbf; mine\n[User]\nPort=42\n");
    QTest::newRow("CR lines") << QByteArray("[User]\rBaud=1\r") << QByteArray("Port")
                              << QByteArray("[User]\rBaud=1\rPort=42\r");
    QTest::newRow("CR CR LF lines kept")
        << QByteArray("[User]\r\r\nPort=1\r\r\nBaud=2\r\r\n") << QByteArray("Port")
        << QByteArray("[User]\r\r\nPort=42\r\r\nBaud=2\r\r\n");
    QTest::newRow("last line's bare CR kept")
        << QByteArray("[User]\r\nPort=1\r\nBaud=9600\r") << QByteArray("Port")
        << QByteArray("[User]\r\nPort=42\r\nBaud=9600\r");
    // The new line takes the CR of the line it follows, not the LF that the file begins with.
    QTest::newRow("key after a last line with a bare CR")
        << QByteArray("[User]\nBaud=9600\r") << QByteArray("Port")
        << QByteArray("[User]\nBaud=9600\rPort=42\r");
    // The new line takes LF from the Baud line. With the CR of the file's first line it would join
    // the following LF into one CR LF, and the blank line would be gone.
    QTest::newRow("key before a blank LF line in a file of CR lines")
        << QByteArray("[User]\rBaud=1\n\n[Other]\r") << QByteArray("Port")
        << QByteArray("[User]\rBaud=1\nPort=42\n\n[Other]\r");
}

void TestIniFile::writes() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, after);
    writeFileBytes(path(), before);
    // Read before the write; rows without a Baud key give "none" both times, which also shows that
    // none was added.
    const QByteArray baud = IniFile(path()).readString("User", "Baud", "none");
    QVERIFY(IniFile(path()).writeString("User", key, "42"));
    QCOMPARE(readFileBytes(path()), after);
    // The other keys read as before.
    QCOMPARE(IniFile(path()).readString("User", "Baud", "none"), baud);
}

void TestIniFile::valueEndsAtItsFirstLineBreak_data() {
    // A value with a line break would otherwise write lines of its own: in the first row Baud=1
    // would become a key, in the second [Other] would open a section and take Port with it.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("LF") << QByteArray("http://a/\nBaud=1") << QByteArray("http://a/");
    QTest::newRow("CR LF") << QByteArray("http://a/\r\n[Other]") << QByteArray("http://a/");
    QTest::newRow("CR") << QByteArray("9600\rx") << QByteArray("9600");
    QTest::newRow("line break first") << QByteArray("\nPort=3") << QByteArray();
}

void TestIniFile::valueEndsAtItsFirstLineBreak() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, stored);
    writeFileBytes(path(), "[User]\nBaseURL=old\nPort=1\n");
    QVERIFY(IniFile(path()).writeString("User", "BaseURL", value));
    QCOMPARE(readFileBytes(path()), "[User]\nBaseURL=" + stored + "\nPort=1\n");
}

void TestIniFile::writeSyncsTheFolderAfterTheRename() {
    writeFileBytes(path(), "[User]\nPort=1\n");
    g_syncedPaths.clear();
    g_recordSyncs = true;
    const bool written = IniFile(path()).writeString("User", "Port", "2");
    g_recordSyncs = false;
    QVERIFY(written);
    // The folder is synced last, once it holds the new file under its name.
    QVERIFY(!g_syncedPaths.isEmpty());
    // The path under /proc has its symbolic links resolved, so the temporary folder's path has to
    // be resolved too before the two are compared.
    QCOMPARE(g_syncedPaths.last().first, QFileInfo(m_dir->path()).canonicalFilePath());
    // These are the bytes at the time of the folder's sync; a sync before the rename would show
    // Port=1 here.
    QCOMPARE(g_syncedPaths.last().second, QByteArray("[User]\nPort=2\n"));
}

void TestIniFile::missingFolderIsMadeByTheFirstWrite() {
    const QString folder = m_dir->filePath(QStringLiteral("config/borvane-gw"));
    const QString settingsPath = folder + QStringLiteral("/gw.ini");
    QVERIFY(IniFile(settingsPath).writeString("User", "Port", "1"));
    QCOMPARE(readFileBytes(settingsPath), QByteArray("[User]\nPort=1\n"));
    // A per-user folder is the user's alone.
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ReadGroup), QFile::Permissions());
}

void TestIniFile::newFileHoldsTheSectionAndKey() {
    Settings settings(path());
    settings.write(SettingsKey::WebServerPort, "8080");
    settings.write(SettingsKey::Port, "");
    QCOMPARE(readFileBytes(path()), QByteArray("[User]\nWebServerPort=8080\nPort=\n"));
    QCOMPARE(settings.read(SettingsKey::Port, "0"), QByteArray());
}

void TestIniFile::longValueIsCut() {
    const QByteArray value(3000, 'v');
    IniFile file(path());
    QVERIFY(file.writeString("User", "BaseURL", value));
    // Of 3000 bytes, 2047 come back. The check reads through readString(), so it holds whether the
    // cut is made on writing or on reading.
    QCOMPARE(file.readString("User", "BaseURL", {}), value.left(2047));
}

void TestIniFile::unwritableFolderFails() {
    // A folder that is a regular file refuses every write, also for root.
    const QString notAFolder = m_dir->filePath(QStringLiteral("plain"));
    writeFileBytes(notAFolder, "x");
    const QString settingsPath = notAFolder + QStringLiteral("/gw.ini");
    Settings settings(settingsPath);
    try {
        settings.write(SettingsKey::Port, "1");
        QFAIL("no error");
    } catch (const GatewayError &error) {
        QCOMPARE(error.message(), QStringLiteral("Unable to write to ") + settingsPath);
    }
    // The value that could not be stored is not kept in memory either: the read gives the
    // fallback.
    QCOMPARE(settings.read(SettingsKey::Port, "0"), QByteArray("0"));
}

namespace {

// The mode lets everyone list and enter the folder but no one write to it: files in it can be
// opened, while new names cannot be made.
constexpr auto kTraversable = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                              QFile::ReadOther | QFile::ExeOther;

// Root ignores file modes, so a write that a mode must stop runs as an
// unprivileged user then. True when the write reported success.
bool writesAsUnprivilegedUser(const QString &path, const QByteArray &value) {
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, since a process that has given up root may no longer change it.
        // Exit code 2 keeps a failed switch of user apart from a failed write, which is 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        // _exit() skips the exit handlers and output buffers copied from the test process, which
        // would otherwise run or print twice.
        _exit(IniFile(path).writeString("User", "Port", value) ? 0 : 1);
    }
    int status = -1;
    // A child that gave no clear yes or no ends the whole test program, so false means that the
    // write ran and was refused.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2)
        qFatal("the unprivileged write did not run");
    return WEXITSTATUS(status) == 0;
}

} // namespace

void TestIniFile::folderRefusingNewFilesRewritesInPlace() {
    const QString folder = m_dir->filePath(QStringLiteral("locked"));
    QVERIFY(QDir().mkdir(folder));
    const QString settingsPath = folder + QStringLiteral("/gw.ini");
    writeFileBytes(settingsPath, "[User]\nPort=1\n");
    QVERIFY(QFile::setPermissions(settingsPath, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                    QFile::WriteGroup | QFile::ReadOther |
                                                    QFile::WriteOther));
    QVERIFY(QFile::setPermissions(folder, kTraversable));
    // QTemporaryDir makes its folder for the owner alone; the child's user must be able to pass
    // through it to reach the file.
    QVERIFY(QFile::setPermissions(m_dir->path(), kTraversable | QFile::WriteOwner));

    QVERIFY(writesAsUnprivilegedUser(settingsPath, "2"));
    QCOMPARE(readFileBytes(settingsPath), QByteArray("[User]\nPort=2\n"));
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("gw.ini")});
    QVERIFY(QFile::setPermissions(folder, kTraversable | QFile::WriteOwner));
}

void TestIniFile::unreadableFileIsNotOverwritten() {
    const QByteArray stored = "[User]\nPort=1\nBaud=9600\n";
    writeFileBytes(path(), stored);
    // The file can be written but not read. Writing only the new key would lose Baud, so the write
    // has to fail instead.
    QVERIFY(QFile::setPermissions(path(), QFile::WriteOwner | QFile::WriteGroup | QFile::WriteOther));
    QVERIFY(QFile::setPermissions(m_dir->path(), kTraversable | QFile::WriteOwner));

    QVERIFY(!writesAsUnprivilegedUser(path(), "2"));
    QVERIFY(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(readFileBytes(path()), stored);
}

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
