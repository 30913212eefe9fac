#include "core/instancesocket.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// Where a running instance is found: never in a folder that another user could reach.
class TestInstanceSocket final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void nameFollowsTheExactKey();
    void runtimeFolder_data();
    void runtimeFolder();
    void ownTemporaryFolder_data();
    void ownTemporaryFolder();

private:
    QByteArray m_runtime;
    QByteArray m_temp;
};

namespace {

enum class Make { Private, Open, OtherOwner, Link, File, Nothing };

// Makes path as asked; false when this user cannot make it so.
bool make(const QString &path, Make how) {
    const QByteArray name = QFile::encodeName(path);
    switch (how) {
    case Make::Nothing:
        return true;
    case Make::File:
        return QFile(path).open(QIODevice::WriteOnly);
    case Make::Link:
        return QDir().mkpath(path + u".target"_s) && ::chmod((name + ".target").constData(), 0700) == 0 &&
               QFile::link(path + u".target"_s, path);
    case Make::Private:
        return QDir().mkpath(path) && ::chmod(name.constData(), 0700) == 0;
    case Make::Open:
        return QDir().mkpath(path) && ::chmod(name.constData(), 0777) == 0;
    case Make::OtherOwner:
        // Only root can give a folder away; it binds root all the same.
        return QDir().mkpath(path) && ::chmod(name.constData(), 0700) == 0 &&
               ::chown(name.constData(), ::geteuid() + 4242, ::getegid()) == 0;
    }
    return false;
}

QString ownFolderName() {
    return QStringLiteral("borvane-gw-%1").arg(::geteuid());
}

} // namespace

void TestInstanceSocket::init() {
    m_runtime = qgetenv("XDG_RUNTIME_DIR");
    m_temp = qgetenv("TMPDIR");
}

void TestInstanceSocket::cleanup() {
    qputenv("XDG_RUNTIME_DIR", m_runtime);
    qputenv("TMPDIR", m_temp);
}

void TestInstanceSocket::nameFollowsTheExactKey() {
    QTemporaryDir runtime;
    QVERIFY(make(runtime.path(), Make::Private));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString path = instanceSocketPath(u"/opt/gw/borvane_gw"_s);
    QCOMPARE(QFileInfo(path).absolutePath(), runtime.path());
    QCOMPARE(instanceSocketPath(u"/opt/gw/borvane_gw"_s), path);
    QVERIFY(instanceSocketPath(u"/opt/GW/borvane_gw"_s) != path);
    QVERIFY(instanceSocketPath(u"/opt/gw2/borvane_gw"_s) != path);
}

void TestInstanceSocket::runtimeFolder_data() {
    QTest::addColumn<Make>("runtime");
    QTest::addColumn<bool>("used");
    QTest::newRow("the user's own") << Make::Private << true;
    QTest::newRow("open to others") << Make::Open << false;
    QTest::newRow("another user's") << Make::OtherOwner << false;
    QTest::newRow("a link") << Make::Link << false;
    QTest::newRow("not there") << Make::Nothing << false;
}

// A runtime folder that is not the user's private one gives way to the temporary folder's own.
void TestInstanceSocket::runtimeFolder() {
    QFETCH(Make, runtime);
    QFETCH(bool, used);
    QTemporaryDir base;
    const QString runtimePath = base.filePath(u"runtime"_s);
    if (!make(runtimePath, runtime))
        QSKIP("this user cannot make such a folder");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimePath));
    qputenv("TMPDIR", QFile::encodeName(base.path()));

    const QString folder = QFileInfo(instanceSocketPath(u"/opt/gw/borvane_gw"_s)).absolutePath();
    QCOMPARE(folder, used ? runtimePath : base.filePath(ownFolderName()));
    struct stat status {};
    QCOMPARE(::lstat(QFile::encodeName(folder).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, used ? status.st_mode & 0777 : 0700u);
}

void TestInstanceSocket::ownTemporaryFolder_data() {
    QTest::addColumn<Make>("existing");
    QTest::addColumn<bool>("used");
    QTest::newRow("made when missing") << Make::Nothing << true;
    QTest::newRow("the user's own") << Make::Private << true;
    QTest::newRow("open to others") << Make::Open << false;
    QTest::newRow("another user's") << Make::OtherOwner << false;
    QTest::newRow("a link to a private folder") << Make::Link << false;
    QTest::newRow("a file") << Make::File << false;
}

// No runtime folder: the temporary folder's borvane-gw-<uid>, or no hand-over at all.
void TestInstanceSocket::ownTemporaryFolder() {
    QFETCH(Make, existing);
    QFETCH(bool, used);
    QTemporaryDir base;
    const QString own = base.filePath(ownFolderName());
    if (!make(own, existing))
        QSKIP("this user cannot make such a folder");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(base.path()));

    const QString path = instanceSocketPath(u"/opt/gw/borvane_gw"_s);
    QCOMPARE(path.isEmpty(), !used);
    if (used)
        QCOMPARE(QFileInfo(path).absolutePath(), own);
}

QTEST_GUILESS_MAIN(TestInstanceSocket)
#include "tst_instancesocket.moc"
