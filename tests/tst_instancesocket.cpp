/*
 * Checks where a running instance is found, which folders count as private, and how long a claim
 * holds out when nobody answers. The folder cases are set up on disk by make() under a temporary
 * directory and then passed to makePrivateFolder(). The last case needs a real listening socket:
 * it fills the queue with connectToInstance() until that reports Busy, then lets claimInstance()
 * run into its deadline while wall time and thread CPU time are measured.
 */
#include "core/instanceclaim.h"
#include "core/instancesocket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <vector>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// Where a running instance is found: the same place whatever the environment,
// and never in a folder that another user could reach.
class TestInstanceSocket final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nameFollowsTheExactKey();
    void placeDoesNotFollowTheEnvironment();
    void privateFolder_data();
    void privateFolder();
    void fullBacklogWaitsWithoutSpinning();
};

namespace {

// What stands at the path before makePrivateFolder() is called. Just Nothing and Private are
// expected to be accepted.
enum class Make { Private, GroupReadable, OthersReadable, GroupEnterable, OtherOwner, Link, File, Nothing };

// Makes path as asked; false when this user cannot make it so.
bool make(const QString &path, Make how) {
    const QByteArray name = QFile::encodeName(path);
    const auto folderWithMode = [&](mode_t mode) {
        // The mode mkpath() gives depends on the umask, so chmod() sets the exact bits afterwards.
        return QDir().mkpath(path) && ::chmod(name.constData(), mode) == 0;
    };
    switch (how) {
    case Make::Nothing:
        return true;
    case Make::File:
        return QFile(path).open(QIODevice::WriteOnly);
    case Make::Link:
        // The target is itself a 0700 folder of this user, so the link alone can be the reason for
        // a refusal.
        return QDir().mkpath(path + u".target"_s) && ::chmod((name + ".target").constData(), 0700) == 0 &&
               QFile::link(path + u".target"_s, path);
    case Make::Private:
        return folderWithMode(0700);
    case Make::GroupReadable:
        return folderWithMode(0750);
    case Make::OthersReadable:
        return folderWithMode(0755);
    case Make::GroupEnterable:
        return folderWithMode(0710);
    case Make::OtherOwner:
        // Only root can give a folder away; it binds root all the same.
        return folderWithMode(0700) && ::chown(name.constData(), ::geteuid() + 4242, ::getegid()) == 0;
    }
    return false;
}

double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    // User and kernel time are added because a loop around failing system calls spends much of its
    // time in the kernel. 1 s and 250000 us give 1.25.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

void TestInstanceSocket::nameFollowsTheExactKey() {
    const QString path = instanceSocketPath(u"/opt/gw/borvane_gw"_s);
    QCOMPARE(QFile::encodeName(QFileInfo(path).absolutePath()), instanceFolder());
    QCOMPARE(instanceSocketPath(u"/opt/gw/borvane_gw"_s), path);
    // Differs from the first key in letter case alone, so keys must not be case-folded.
    QVERIFY(instanceSocketPath(u"/opt/GW/borvane_gw"_s) != path);
    QVERIFY(instanceSocketPath(u"/opt/gw2/borvane_gw"_s) != path);
}

// cron, su and services leave these out or set others; a desktop session sets its own.
void TestInstanceSocket::placeDoesNotFollowTheEnvironment() {
    const QString path = instanceSocketPath(u"/opt/gw/borvane_gw"_s);
    QCOMPARE(instanceFolder(), "/tmp/borvane-gw-" + QByteArray::number(::geteuid()));
    QTemporaryDir runtime;
    // A proper 0700 folder, so a lookup that followed either variable would find it usable and the
    // path would differ.
    QVERIFY(make(runtime.path(), Make::Private));
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedTemp = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    qputenv("TMPDIR", QFile::encodeName(runtime.path()));
    // Taken while both variables are changed but compared after they are put back: a failing
    // QCOMPARE leaves the function at once and would skip the restoring.
    const QString inSession = instanceSocketPath(u"/opt/gw/borvane_gw"_s);
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("TMPDIR", savedTemp);
    QCOMPARE(inSession, path);
}

void TestInstanceSocket::privateFolder_data() {
    QTest::addColumn<Make>("existing");
    QTest::addColumn<bool>("used");
    QTest::newRow("made when missing") << Make::Nothing << true;
    QTest::newRow("the user's own") << Make::Private << true;
    QTest::newRow("readable by the group (0750)") << Make::GroupReadable << false;
    QTest::newRow("readable by others (0755)") << Make::OthersReadable << false;
    QTest::newRow("enterable by the group (0710)") << Make::GroupEnterable << false;
    QTest::newRow("another user's") << Make::OtherOwner << false;
    QTest::newRow("a link to a private folder") << Make::Link << false;
    QTest::newRow("a file") << Make::File << false;
}

void TestInstanceSocket::privateFolder() {
    QFETCH(Make, existing);
    QFETCH(bool, used);
    QTemporaryDir base;
    // This composes a name only; the folder is absent until make() or makePrivateFolder() creates
    // it.
    const QString folder = base.filePath(u"borvane-gw"_s);
    if (!make(folder, existing))
        QSKIP("this user cannot make such a folder");
    QCOMPARE(makePrivateFolder(QFile::encodeName(folder)), used);
    // QFileDevice keeps one hex digit per class of user, so 0x0077 picks the group and other bits.
    // None may be set, also on a folder that was just created.
    if (used)
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
}

// A stopped instance whose backlog is full: the claim waits in the kernel until its deadline.
void TestInstanceSocket::fullBacklogWaitsWithoutSpinning() {
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(u"instance"_s));
    // Zeroed first, so the path copied without its terminator still ends in a NUL.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QCOMPARE(::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::listen(server, 1), 0);
    std::vector<FileDescriptor> waiting;
    // The server never accepts, so each success takes a place in the queue. Looping until Busy
    // finds the real capacity instead of deriving it from the 1 given to listen().
    for (;;) {
        InstanceConnection connection = connectToInstance(path);
        if (connection.status == InstanceConnection::Status::Busy)
            break;
        QCOMPARE(connection.status, InstanceConnection::Status::Connected);
        waiting.push_back(std::move(connection.socket));
    }

    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer waited;
    waited.start();
    const InstanceClaim claim = claimInstance(path, QDeadlineTimer(std::chrono::seconds(2)));
    QCOMPARE(claim.outcome, InstanceClaim::Outcome::TimedOut);
    // Leaves 100 ms of slack under the two-second deadline; anything shorter means the claim gave
    // up early.
    QVERIFY(waited.elapsed() >= 1900);
    // 0.05 s is 2.5 % of the two seconds. A loop that kept retrying connect() would use far more.
    QVERIFY2(threadCpuSeconds() - cpuBefore < 0.05, QByteArray::number(threadCpuSeconds() - cpuBefore));
    ::close(server);
}

QTEST_GUILESS_MAIN(TestInstanceSocket)
#include "tst_instancesocket.moc"
