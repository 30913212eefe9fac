#include "web/client/tcpresetprobe.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

TcpResetProbe::TcpResetProbe(int descriptor)
    : m_descriptor(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)) {}

TcpResetProbe::~TcpResetProbe() {
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

bool TcpResetProbe::wasReset() const {
    // An orderly close leaves the socket waiting for our own close (CLOSE_WAIT);
    // a reset ends it at once.
    tcp_info info{};
    socklen_t length = sizeof info;
    return m_descriptor >= 0 && ::getsockopt(m_descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
           info.tcpi_state == TCP_CLOSE;
}
