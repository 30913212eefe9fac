/*
 * Moves the calling thread into a new network namespace, brings "lo" up there and adds the foreign
 * address to it; the destructor moves the thread back. Construct and destroy it on the same
 * thread, since the namespace is the thread's and not the process's.
 */
#include "tests/support/isolatednetwork.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

IsolatedNetwork::IsolatedNetwork() {
    m_previousNamespace = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (m_previousNamespace < 0 && fail("open the namespace"))
        return;
    if (unshare(CLONE_NEWNET) != 0) {
        // fail() reads errno, so it comes before close(), which could change it. With the
        // descriptor back at -1 the destructor has nothing to restore.
        fail("unshare");
        close(m_previousNamespace);
        m_previousNamespace = -1;
        return;
    }
    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    // The flags are read first so that IFF_UP is added to those already set.
    bool ok = control >= 0 && ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = short(request.ifr_flags | IFF_UP);
    ok = ok && ioctl(control, SIOCSIFFLAGS, &request) == 0;
    // An alias adds the address beside 127.0.0.1 instead of replacing it.
    ifreq alias{};
    std::strcpy(alias.ifr_name, "lo:1");
    auto *address = reinterpret_cast<sockaddr_in *>(&alias.ifr_addr);
    address->sin_family = AF_INET;
    address->sin_addr.s_addr = htonl(foreignAddress().toIPv4Address());
    ok = ok && ioctl(control, SIOCSIFADDR, &alias) == 0;
    if (control >= 0)
        close(control);
    // fail() returns true, so its negation stores the message and leaves m_valid false in one
    // expression.
    m_valid = ok || !fail("set up the loopback device");
}

IsolatedNetwork::~IsolatedNetwork() {
    if (m_previousNamespace >= 0) {
        setns(m_previousNamespace, CLONE_NEWNET);
        close(m_previousNamespace);
    }
}

bool IsolatedNetwork::fail(const char *step) {
    m_error =
        QStringLiteral("cannot %1: %2").arg(QLatin1String(step), QString::fromLocal8Bit(strerror(errno)));
    return true;
}
