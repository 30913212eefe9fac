#pragma once

// A second descriptor of a connected TCP socket. QTcpSocket reports a reset by
// the peer as the same RemoteHostClosedError as an orderly close and then closes
// its descriptor; through this one the kernel still tells which of the two it was.
// The connection ends only when both descriptors are closed.
class TcpResetProbe final {
public:
    explicit TcpResetProbe(int descriptor);
    ~TcpResetProbe();
    TcpResetProbe(const TcpResetProbe &) = delete;
    TcpResetProbe &operator=(const TcpResetProbe &) = delete;

    // True when the connection was reset rather than closed by the peer.
    bool wasReset() const;

private:
    int m_descriptor;
};
