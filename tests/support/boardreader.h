#pragma once

#include <atomic>
#include <thread>

class PseudoTerminal;

// A board that takes whatever the program writes, as fast as it comes, on a thread of its own
// until the object goes.
class BoardReader final {
public:
    explicit BoardReader(const PseudoTerminal &board);
    ~BoardReader();
    BoardReader(const BoardReader &) = delete;
    BoardReader &operator=(const BoardReader &) = delete;

private:
    std::atomic<bool> m_running{true};
    std::thread m_thread;
};
