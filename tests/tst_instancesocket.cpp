/*
 * Checks how the socket path is derived from a key, which folders are accepted to hold it, and how
 * a claim behaves when the listener does not accept. The folder cases are a table: each row names
 * a state, make() builds it on disk, and privateFolderProblem() must return the row's text, empty
 * meaning accepted. The backlog case uses real sockets, filling a listener's queue through
 * connectToInstance() before claimInstance() runs against it, and measures both elapsed and CPU
 * time.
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

#include <pwd.h>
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
    // Qt Test runs this by its name, just before privateFolder(), to fill that test's table; it is
    // not a test itself.
    void privateFolder_data();
    void privateFolder();
    void fullBacklogWaitsWithoutSpinning();
};

namespace {

// States a folder's path can be in before the check; Nothing leaves the path absent.
enum class Make { Private, GroupReadable, OthersReadable, GroupEnterable, OtherOwner, Link, File, Nothing };

// Makes path as asked; false when this user cannot make it so.
bool make(const QString &path, Make how) {
    const QByteArray name = QFile::encodeName(path);
    // The explicit chmod sets the exact mode, since the umask can take bits away from what mkpath
    // creates.
    const auto folderWithMode = [&](mode_t mode) {
        return QDir().mkpath(path) && ::chmod(name.constData(), mode) == 0;
    };
    switch (how) {
    case Make::Nothing:
        return true;
    case Make::File:
        return QFile(path).open(QIODevice::WriteOnly);
    case Make::Link:
        // The target is a 0700 folder of the same user, so the link itself is the only thing left
        // to object to.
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

// User plus system time of the calling thread alone, so work in other threads does not count.
double threadCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

void TestInstanceSocket::nameFollowsTheExactKey() {
    const QString path = instanceSocketPath(u"/opt/gw/borvane_gw"_s);
    QCOMPARE(QFile::encodeName(QFileInfo(path).absolutePath()), meetingPlace().folder);
    QCOMPARE(instanceSocketPath(u"/opt/gw/borvane_gw"_s), path);
    // Differs from the first key only in letter case, so a key folded to lower case would fail
    // here.
    QVERIFY(instanceSocketPath(u"/opt/GW/borvane_gw"_s) != path);
    QVERIFY(instanceSocketPath(u"/opt/gw2/borvane_gw"_s) != path);
}

// cron, su and services leave these out or set others; a desktop session sets its own.
void TestInstanceSocket::placeDoesNotFollowTheEnvironment() {
    const QString path = instanceSocketPath(u"/opt/gw/borvane_gw"_s);
    // The zeroed array and the length of one less keep the host name terminated even if it fills
    // the buffer.
    char host[256] = {};
    QCOMPARE(::gethostname(host, sizeof host - 1), 0);
    // The expected folder is built from the password database and the host name, not from HOME,
    // which is changed below.
    QCOMPARE(meetingPlace().folder,
             QByteArray(::getpwuid(::geteuid())->pw_dir) + "/.cache/borvane-gw/" + host);
    QTemporaryDir elsewhere;
    // With mode 0700 the substitute folder cannot be passed over merely for being open to others.
    QVERIFY(make(elsewhere.path(), Make::Private));
    const char *const names[] = {"XDG_RUNTIME_DIR", "TMPDIR", "HOME", "XDG_CACHE_HOME", "USER", "LOGNAME"};
    QList<QByteArray> saved;
    for (const char *name : names) {
        saved.append(qgetenv(name));
        qputenv(name, QFile::encodeName(elsewhere.path()));
    }
    const QString inSession = instanceSocketPath(u"/opt/gw/borvane_gw"_s);
    // This loop has to come before the comparison, because a failing QCOMPARE returns from the
    // function at once and would skip it.
    for (qsizetype i = 0; i < saved.size(); ++i)
        qputenv(names[i], saved[i]);
    QCOMPARE(inSession, path);
}

void TestInstanceSocket::privateFolder_data() {
    QTest::addColumn<Make>("existing");
    QTest::addColumn<QString>("problem");
    QTest::newRow("made when missing") << Make::Nothing << QString();
    QTest::newRow("the user's own") << Make::Private << QString();
    QTest::newRow("readable by the group (0750)")
        << Make::GroupReadable << u"is open to other users (mode 0750)"_s;
    QTest::newRow("readable by others (0755)")
        << Make::OthersReadable << u"is open to other users (mode 0755)"_s;
    QTest::newRow("enterable by the group (0710)")
        << Make::GroupEnterable << u"is open to other users (mode 0710)"_s;
    // For root, whose effective id is 0, the folder goes to user 4242 and the text ends in
    // "(4242)"; for an ordinary user chown fails and the row is skipped.
    QTest::newRow("another user's") << Make::OtherOwner
                                    << u"belongs to another user (%1)"_s.arg(::geteuid() + 4242);
    QTest::newRow("a link to a private folder") << Make::Link << u"is a symbolic link"_s;
    QTest::newRow("a file") << Make::File << u"is not a folder"_s;
}

void TestInstanceSocket::privateFolder() {
    QFETCH(Make, existing);
    QFETCH(QString, problem);
    QTemporaryDir base;
    const QString folder = base.filePath(u"borvane-gw"_s);
    if (!make(folder, existing))
        QSKIP("this user cannot make such a folder");
    // In the "made when missing" row nothing exists yet, so this call has to create the folder as
    // well as judge it.
    QCOMPARE(privateFolderProblem(QFile::encodeName(folder)), problem);
    // The mask covers Qt's group (0x0070) and other (0x0007) bits, so an accepted folder must
    // grant neither of them anything.
    if (problem.isEmpty())
        QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
}

// A stopped instance whose backlog is full: the claim waits in the kernel until its deadline.
void TestInstanceSocket::fullBacklogWaitsWithoutSpinning() {
    QTemporaryDir folder;
    const QByteArray path = QFile::encodeName(folder.filePath(u"instance"_s));
    // Zeroing the address supplies the terminator after the path, which memcpy copies without one.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), path.size());
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QCOMPARE(::bind(server, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::listen(server, 1), 0);
    std::vector<FileDescriptor> waiting;
    // Nothing accepts on the server, so successful connections pile up in its queue until one
    // reports Busy; any other status fails the test instead of looping on.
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
    // The lower bound leaves 100 ms of slack under the two-second deadline, while still failing a
    // claim that gives up early.
    QVERIFY(waited.elapsed() >= 1900);
    // 0.05 s of CPU over a wait of about 2 s is 2.5 percent; a loop that kept retrying without
    // sleeping would use far more.
    QVERIFY2(threadCpuSeconds() - cpuBefore < 0.05, QByteArray::number(threadCpuSeconds() - cpuBefore));
    ::close(server);
}

QTEST_GUILESS_MAIN(TestInstanceSocket)
#include "tst_instancesocket.moc"
