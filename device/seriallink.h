#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The gateway's view of the serial port to the board: 8N1, DTR and RTS on, no
// flow control, bytes passed through unchanged, received data framed in lines
// that end with the line end byte (the byte is part of the line).
class SerialLink final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SerialLink)

public:
    explicit SerialLink(QObject *parent = nullptr);
    ~SerialLink() override;

    void setBaudrate(qint32 baudrate) { m_baudrate = baudrate; }
    void setPort(int portNumber) { m_port = portNumber; }
    void setLineEnd(const QByteArray &lineEnd) { m_lineEnd = lineEnd; }
    void setLineMode(bool on) { m_lineMode = on; }
    int port() const { return m_port; }

    // False with errorString() "Cannot open port '<device>'" when the device cannot be opened.
    bool open();
    void close();
    bool isOpen() const;
    QString errorString() const { return m_errorString; }

    // Inside lineAvailable() only: the line it announces, taken out of the buffer.
    QByteArray readLine();
    // Hands the bytes over for sending without waiting; -1 when the link is closed.
    qint64 write(const QByteArray &bytes);
    void purgeTransmit();

Q_SIGNALS:
    void lineAvailable();

private:
    qint32 m_baudrate = 115200;
    int m_port = 0;
    QByteArray m_lineEnd = QByteArrayLiteral("\r");
    bool m_lineMode = true;
    QString m_errorString;
};
