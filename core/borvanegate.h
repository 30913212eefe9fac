#pragma once

#include "core/activitylog.h"
#include "core/datalog.h"
#include "core/handoverconnection.h"
#include "core/settings.h"
#include "core/urlqueue.h"
#include "core/windowenvironment.h"

#include <QFileSystemWatcher>
#include <QMap>
#include <QTimer>
#include <QWidget>

class ActivityLogView;
class CommandSequence;
class CommandWebServer;
class ElidedLabel;
class Dispatcher;
class HandOverListener;
class HttpClient;
class LogMirror;
class MediaPlayerBar;
class MqttClient;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QThread;
class SerialLink;
class TrayIcon;
class TrustedAuthorities;

// The gateway's one window. Its handlers read the controls, hand the work to
// the classes that do it, and write the controls back.
class TfrmMain final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMain)

public:
    static constexpr int kTimerInterval = 1000; // ms
    static constexpr char kDefaultBaseUrl[] = "http://127.0.0.1/";

    explicit TfrmMain(WindowEnvironment environment, QWidget *parent = nullptr);
    // Members held by value, such as m_log, are destroyed before the QWidget base deletes its
    // children, so nothing a dying child does may reach a handler that uses them.
    ~TfrmMain() override;

    // One command, as a start-up argument runs: in its turn, an error box when it fails.
    void HandleParam(const QByteArray &text);
    // Ends the program as Exit does (a signal asks so).
    void requestExit();

    const ActivityLog &activityLog() const { return m_log; }
    const ::UrlQueue &urlQueue() const { return UrlQueue; }
    SerialLink &serialLink() const { return *CiaComPort1; }
    CommandSequence &commandSequence() const { return *m_commands; }
    CommandWebServer &webServer() const { return *IdHTTPServer1; }
    const TrayIcon &trayIcon() const { return *CoolTrayIcon1; }
    const MqttClient &mqttClient() const { return *m_mqtt; }

Q_SIGNALS:
    // Exit was chosen: the program ends with exit code 0.
    void exitRequested();

protected:
    // The accepted state of the event on return decides whether the window closes; an ignored
    // event keeps it open.
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    void arrangeControls();
    void connectHandlers();
    void mirrorLogTo(int descriptor);

    void CreateParams();
    void WMCopyData(quint32 dwData, const QByteArray &block, const HandOverAnswer &answer);
    qint32 WMAttention();
    void FormCreate();
    void btnConnectClick();
    void btnStopClick();
    void btnExtClick();
    void Timer1Timer();
    void Timer2Timer();
    void chkAutoStartClick();
    void chkWebServerClick();
    void edtServerPortChange();
    void Memo1Change();
    void btnClearClick();
    void lblHelpClick();
    void CiaComPort1DataAvailable();
    bool processCommand(const QByteArray &text);

    void enterConnectedState(bool connected);
    void noteBoardSpeed();
    void startWebServer();
    void stopWebServer();
    void startMqtt();
    void mqttCommandReceived(const QByteArray &command);
    void publishPortState();
    void hideToTray();
    void showChosenDevice();
    void showPortWait();
    void watchDeviceFolders();
    void rememberBoard();
    void followBoard();
    void logBoardMove();
    void showPortProblem(const QString &text);
    static QString asSentence(const QString &text);
    void log(const QByteArray &text);
    void setStatusText(const QString &text);
    void setLastingCondition(const QString &name, const QString &text);
    void restoreCheckBox(QCheckBox *box, bool checked, void (TfrmMain::*handler)());
    void reportError(const QString &message) const;
    template<typename Handler> bool guarded(Handler &&handler) {
        return runGuarded([this](const QString &message) { reportError(message); }, handler);
    }

    // Members are initialised in the order declared here, whatever order the constructor lists, so
    // one may depend only on those above it.
    WindowEnvironment m_environment;
    Settings m_settings;
    ActivityLog m_log;
    ::UrlQueue UrlQueue;
    // Holds no open file between entries: each append opens and closes it. The first entry for a
    // missing file creates it, with a header, and is then tried again.
    DataLog m_dataLog;

    QLabel *Label1;
    QComboBox *cboPort;
    QLabel *lblDevice;
    QLabel *Label2;
    QLineEdit *edtBaud;
    QLabel *Label3;
    QLineEdit *edtBaseURL;
    QCheckBox *chkAutoStart;
    QCheckBox *chkWebServer;
    QLineEdit *edtServerPort;
    QCheckBox *chkLogfile;
    QPushButton *btnConnect;
    QPushButton *btnStop;
    QPushButton *btnExt;
    ActivityLogView *Memo1;
    ElidedLabel *lblURL;
    QLabel *lblWarning;
    MediaPlayerBar *MediaPlayer1;
    QPushButton *btnClear;
    QLabel *Label4;
    QLabel *lblHelp;

    QMap<QString, QString> m_lastingConditions;
    // The last TLS failure the log got, until a request succeeds.
    QString m_loggedTlsFailure;
    // What the status label shows of the serial link's wait.
    QString m_portWaitText;
    // Connect did not open the board: its opening is logged when it comes.
    bool m_awaitingBoard = false;
    // Connect runs: what it logs before it clears the log must wait.
    bool m_connecting = false;
    // The user chose an entry in the list since the last Connect.
    bool m_entryChosen = false;
    // The entry of the remembered board: restored from the settings, connected, or followed to.
    int m_boardEntry = -1;
    // Tells lblDevice when the chosen device comes or goes.
    QFileSystemWatcher m_deviceFolderWatch;

    QTimer *Timer1;
    QTimer *Timer2;
    TrayIcon *CoolTrayIcon1;
    SerialLink *CiaComPort1;
    CommandSequence *m_commands;
    CommandWebServer *IdHTTPServer1;
    // Loaded once, from the start, for every TLS client.
    TrustedAuthorities *m_trustedAuthorities;
    // Where IdHTTP1 lives: Qt fills each new TLS connection's store with every trusted
    // authority, seconds for a large SSL_CERT_FILE bundle, which the window must not wait for.
    QThread *m_httpClientThread;
    HttpClient *IdHTTP1;
    Dispatcher *m_dispatcher;
    HandOverListener *m_instanceListener;
    // Copies the log to a descriptor when the environment names one.
    LogMirror *m_logMirror = nullptr;
    MqttClient *m_mqtt;
};
