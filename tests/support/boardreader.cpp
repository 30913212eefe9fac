#include "tests/support/boardreader.h"

#include "tests/support/pseudoterminal.h"

#include <poll.h>
#include <unistd.h>

namespace {

// How often the thread looks whether it should end.
constexpr int kLookMs = 100;

} // namespace

BoardReader::BoardReader(const PseudoTerminal &board)
    : m_thread([this, fd = board.masterFd()] {
        char buffer[65536];
        while (m_running) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, kLookMs) == 1)
                if (::read(fd, buffer, sizeof buffer) < 0)
                    continue; // a pseudo-terminal without a reader just now
        }
    }) {}

BoardReader::~BoardReader() {
    m_running = false;
    m_thread.join();
}
