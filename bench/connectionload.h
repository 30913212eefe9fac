#pragma once

#include <QByteArray>

#include <atomic>
#include <thread>
#include <vector>

// Clients that each send one request per connection (connect, send, read until
// the server closes) to a loopback port, one after the other, until stopped.
class ConnectionLoad final {
public:
    struct Result {
        double seconds = 0;
        qint64 answered = 0;             // complete replies with status 200
        qint64 failed = 0;               // refused, reset, timed out or another status
        qint64 pageBytes = 0;            // the body of the first answered reply
        qint64 listenOverflows = 0;      // connections dropped by a full accept queue meanwhile, machine-wide
        QByteArray firstFailure;         // why the first failed one failed
        std::vector<double> latenciesMs; // of the answered ones, sorted

        double perSecond() const { return seconds > 0 ? double(answered) / seconds : 0; }
        double percentileMs(double fraction) const;
        double meanMs() const;
        void add(const Result &other);
    };

    ConnectionLoad(quint16 port, QByteArray request);
    ~ConnectionLoad();
    ConnectionLoad(const ConnectionLoad &) = delete;
    ConnectionLoad &operator=(const ConnectionLoad &) = delete;

    void start(int clients);
    Result stop();

    // A run of the given length.
    static Result measure(quint16 port, const QByteArray &request, int clients, double seconds);

private:
    struct Client {
        std::thread thread;
        std::vector<double> latenciesMs;
        qint64 failed = 0;
        qint64 pageBytes = 0;
        QByteArray firstFailure;
    };

    void run(Client &client);

    quint16 m_port;
    QByteArray m_request;
    std::atomic<bool> m_running{false};
    std::vector<Client> m_clients;
    qint64 m_startNs = 0;
};
