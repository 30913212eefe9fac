#include "core/borvanegate.h"

#include "base/errortext.h"
#include "base/gatewayerror.h"
#include "base/textutil.h"
#include "base/timestamp.h"
#include "base/wholenumber.h"
#include "core/activitylogview.h"
#include "core/commandsequence.h"
#include "core/commandsyntax.h"
#include "core/dispatcher.h"
#include "core/elidedlabel.h"
#include "core/handoverlistener.h"
#include "core/handoverrecord.h"
#include "core/logmirror.h"
#include "core/onelinevalidator.h"
#include "core/openaction.h"
#include "core/urlextraction.h"
#include "desktop/appicon.h"
#include "desktop/helppage.h"
#include "desktop/mediaplayerbar.h"
#include "desktop/trayicon.h"
#include "device/boardidentity.h"
#include "device/portdevice.h"
#include "device/seriallink.h"
#include "device/stablename.h"
#include "mqtt/mqttclient.h"
#include "web/client/httpclient.h"
#include "web/net/certificatefault.h"
#include "web/net/trustedauthorities.h"
#include "web/server/commandwebserver.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QSignalBlocker>
#include <QStringBuilder>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kPortEntries = 51;
constexpr char kDataLogCondition[] = "datalog";

// Setting values are bytes: a box shows them decoded and gives back the same
// bytes, also where they were not UTF-8 (and so were shown as Latin-1).
constexpr char kLatin1Property[] = "bytesAreLatin1";

void setBytes(QLineEdit *edit, const QByteArray &bytes) {
    const QString text = displayText(bytes);
    edit->setProperty(kLatin1Property, text.toUtf8() != bytes);
    edit->setText(text);
}

QByteArray bytesOf(const QLineEdit *edit) {
    const QString text = edit->text();
    const bool fitsLatin1 =
        std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xff; });
    return edit->property(kLatin1Property).toBool() && fitsLatin1 ? text.toLatin1() : text.toUtf8();
}

QByteArray switchValue(const QCheckBox *box) {
    return box->isChecked() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
}

// Controls carry their names, so that tests and tools can find them.
template<typename Control> Control *named(Control *control, const char *name) {
    control->setObjectName(QLatin1String(name));
    return control;
}

} // namespace

TfrmMain::TfrmMain(WindowEnvironment environment, QWidget *parent)
    : QWidget(parent)
    , m_environment(std::move(environment))
    , m_settings(m_environment.files.settingsFile)
    , m_dataLog(m_environment.files.dataLogFile)
    , Timer1(new QTimer(this))
    , Timer2(new QTimer(this))
    , CoolTrayIcon1(new TrayIcon(this))
    , CiaComPort1(new SerialLink(this))
    , m_commands(new CommandSequence(
          *CiaComPort1, [this](const QByteArray &command) { return processCommand(command); }, this))
    , IdHTTPServer1(new CommandWebServer(this))
    , m_trustedAuthorities(new TrustedAuthorities(this))
    , m_httpClientThread(new QThread(this))
    , IdHTTP1(new HttpClient(HttpClient::kAnswerTimeLimit))
    , m_dispatcher(new Dispatcher(UrlQueue, *IdHTTP1, this))
    , m_instanceListener(
          new HandOverListener([this](quint32 dwData, const QByteArray &block,
                                      const HandOverAnswer &answer) { WMCopyData(dwData, block, answer); },
                               [this] { return WMAttention(); }, this))
    , m_mqtt(new MqttClient(this)) {
    setWindowTitle(QStringLiteral("Borvane Gateway"));
    setWindowIcon(appIcon());
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    buildControls();
    arrangeControls();
    connectHandlers();

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer2->setObjectName(QStringLiteral("Timer2"));

    IdHTTPServer1->setCommandRunner([this](const QList<QByteArray> &commands,
                                           const std::optional<CommandTicket> &ticket,
                                           const CommandWebServer::CommandsRan &ran) {
        if (ticket)
            m_commands->enqueue(commands, *ticket, ran);
        else
            m_commands->enqueue(commands, ran);
    });
    IdHTTPServer1->setBacklog(&m_commands->backlog());
    connect(IdHTTPServer1, &CommandWebServer::clientRefused, this,
            [this](const QByteArray &text) { log(timestampText() + ' ' + text); });

    if (m_environment.logMirror >= 0)
        mirrorLogTo(m_environment.logMirror);
    // Drawn nowhere, there is no tray either; Qt's icon for a tray without a host
    // would look for the tray window of an X display.
    if (!m_environment.offscreen)
        CoolTrayIcon1->show();

    IdHTTP1->setTrustedAuthorities(m_trustedAuthorities);
    m_httpClientThread->setObjectName(QStringLiteral("http client"));
    IdHTTP1->moveToThread(m_httpClientThread);
    // A request under way is abandoned and its connection closed, on the client's thread.
    connect(m_httpClientThread, &QThread::finished, IdHTTP1, &QObject::deleteLater);
    m_httpClientThread->start();
    connect(m_trustedAuthorities, &TrustedAuthorities::ready, this, [this] {
        if (const QString &problem = m_trustedAuthorities->list().problem; !problem.isEmpty())
            log(timestampText() + ' ' + problem.toUtf8());
    });
    m_trustedAuthorities->load();
    m_mqtt->setTrustedAuthorities(m_trustedAuthorities);
    connect(m_mqtt, &MqttClient::logText, this,
            [this](const QByteArray &text) { log(timestampText() + ' ' + text); });
    connect(m_mqtt, &MqttClient::commandReceived, this, &TfrmMain::mqttCommandReceived);

    CreateParams();
    guarded([this] { FormCreate(); });
    Timer1->start(kTimerInterval);
    Timer2->start(kTimerInterval);
}

TfrmMain::~TfrmMain() {
    // No request may reach the window while its parts are taken down.
    IdHTTPServer1->stop();
    m_mqtt->stop();
    m_httpClientThread->quit();
    m_httpClientThread->wait();
}

void TfrmMain::buildControls() {
    Label1 = new QLabel(QStringLiteral("Com port:"), this);
    cboPort = named(new QComboBox(this), "cboPort");
    for (int i = 0; i < kPortEntries; ++i)
        cboPort->addItem(QString::number(i));
    cboPort->setCurrentIndex(-1);
    cboPort->setMaxVisibleItems(16);
    lblDevice = named(new QLabel(this), "lblDevice");
    // Room for a device path, or a device and the name of a common board on it.
    const QString widestDevice = QStringLiteral("ttyUSB15: Arduino Mega 2560 (present)");
    lblDevice->setFixedWidth(lblDevice->fontMetrics().horizontalAdvance(widestDevice));
    Label2 = new QLabel(QStringLiteral("Baud rate:"), this);
    edtBaud = named(new QLineEdit(QStringLiteral("115200"), this), "edtBaud");
    Label3 = new QLabel(QStringLiteral("Base URL:"), this);
    edtBaseURL = named(new QLineEdit(QString::fromLatin1(kDefaultBaseUrl), this), "edtBaseURL");
    chkAutoStart = named(new QCheckBox(QStringLiteral("Auto connect at startup"), this), "chkAutoStart");
    chkWebServer = named(new QCheckBox(QStringLiteral("Run web server on port:"), this), "chkWebServer");
    edtServerPort = named(new QLineEdit(QStringLiteral("8083"), this), "edtServerPort");
    edtServerPort->setEnabled(false);
    for (QLineEdit *box : {edtBaud, edtBaseURL, edtServerPort})
        box->setValidator(new OneLineValidator(box));
    chkLogfile = named(new QCheckBox(QStringLiteral("Log data to file"), this), "chkLogfile");
    btnConnect = named(new QPushButton(QStringLiteral("Connect"), this), "btnConnect");
    btnStop = named(new QPushButton(QStringLiteral("Stop"), this), "btnStop");
    btnStop->setEnabled(false);
    btnExt = named(new QPushButton(QStringLiteral("Exit"), this), "btnExt");
    m_log.append("Not connected");
    Memo1 = named(new ActivityLogView(m_log, this), "Memo1");
    // Entries and messages as they read; one can be far longer than the fixed window is wide.
    lblURL = named(new ElidedLabel(this), "lblURL");
    lblURL->hide();
    lblWarning = named(new QLabel(this), "lblWarning");
    lblWarning->setStyleSheet(QStringLiteral("color: #b00000"));
    lblWarning->hide();
    // A long warning (a file path, say) must not widen the fixed window; its tooltip holds it whole.
    lblWarning->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    MediaPlayer1 = named(new MediaPlayerBar(this), "MediaPlayer1");
    btnClear = named(new QPushButton(QStringLiteral("Clear Log"), this), "btnClear");
    Label4 = new QLabel(QStringLiteral("Borvane HTTP gateway v. 0.4"), this);
    QFont bold = Label4->font();
    bold.setBold(true);
    Label4->setFont(bold);
    lblHelp =
        named(new QLabel(QStringLiteral("<a href=\"help\" style=\"color: blue\">Help</a>"), this), "lblHelp");
    lblHelp->setCursor(Qt::PointingHandCursor);
    lblHelp->setToolTip(QStringLiteral("Opens the help page in the web browser"));

    // The keyboard order of the control table.
    const QList<QWidget *> tabOrder{Memo1,         cboPort,    chkAutoStart, edtBaud,    btnConnect,
                                    btnStop,       btnExt,     btnClear,     edtBaseURL, chkWebServer,
                                    edtServerPort, chkLogfile, MediaPlayer1};
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void TfrmMain::arrangeControls() {
    auto *settingsRow = new QHBoxLayout;
    settingsRow->addWidget(Label1);
    settingsRow->addWidget(cboPort);
    settingsRow->addWidget(lblDevice);
    settingsRow->addSpacing(6);
    settingsRow->addWidget(Label2);
    settingsRow->addWidget(edtBaud);
    settingsRow->addSpacing(6);
    settingsRow->addWidget(Label3);
    settingsRow->addWidget(edtBaseURL, 1);
    edtBaud->setFixedWidth(edtBaud->fontMetrics().horizontalAdvance(QStringLiteral("1152000")) + 16);

    auto *switchRow = new QHBoxLayout;
    switchRow->addWidget(chkAutoStart);
    switchRow->addSpacing(6);
    switchRow->addWidget(chkWebServer);
    switchRow->addWidget(edtServerPort);
    edtServerPort->setFixedWidth(edtServerPort->fontMetrics().horizontalAdvance(QStringLiteral("655350")) +
                                 16);
    switchRow->addSpacing(6);
    switchRow->addWidget(chkLogfile);
    switchRow->addStretch(1);
    switchRow->addWidget(btnConnect);
    switchRow->addWidget(btnStop);
    switchRow->addWidget(btnExt);

    auto *statusRow = new QHBoxLayout;
    // The label's place is kept while it is hidden, so the player bar does not move when it shows.
    auto *statusPlace = new QWidget(this);
    statusPlace->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *statusPlaceLayout = new QHBoxLayout(statusPlace);
    statusPlaceLayout->setContentsMargins(0, 0, 0, 0);
    statusPlaceLayout->addWidget(lblURL);
    statusRow->addWidget(statusPlace, 1);
    statusRow->addWidget(MediaPlayer1);
    statusRow->addStretch(1);
    statusRow->addWidget(btnClear);

    auto *aboutRow = new QHBoxLayout;
    aboutRow->addWidget(Label4);
    aboutRow->addSpacing(12);
    aboutRow->addWidget(lblHelp);
    aboutRow->addSpacing(12);
    aboutRow->addWidget(lblWarning, 1);
    aboutRow->addStretch(0); // takes the room while no warning shows

    auto *window = new QVBoxLayout(this);
    window->setContentsMargins(8, 8, 8, 6);
    window->addLayout(settingsRow);
    window->addLayout(switchRow);
    window->addWidget(Memo1, 1);
    window->addLayout(statusRow);
    window->addLayout(aboutRow);
    Memo1->setMinimumSize(681, 313);

    // A fixed window, at least 699 by 422, large enough for every text.
    const QSize size = sizeHint().expandedTo(QSize(699, 422));
    setFixedSize(size);
    if (const QScreen *screen = this->screen())
        move(screen->availableGeometry().center() - QPoint(size.width() / 2, size.height() / 2));
}

void TfrmMain::connectHandlers() {
    connect(btnConnect, &QPushButton::clicked, this, [this] { guarded([this] { btnConnectClick(); }); });
    connect(btnStop, &QPushButton::clicked, this, [this] { guarded([this] { btnStopClick(); }); });
    connect(btnExt, &QPushButton::clicked, this, &TfrmMain::requestExit);
    connect(btnClear, &QPushButton::clicked, this, [this] { guarded([this] { btnClearClick(); }); });
    connect(chkAutoStart, &QCheckBox::toggled, this, [this] { guarded([this] { chkAutoStartClick(); }); });
    connect(chkWebServer, &QCheckBox::toggled, this, [this] { guarded([this] { chkWebServerClick(); }); });
    connect(edtServerPort, &QLineEdit::textChanged, this,
            [this] { guarded([this] { edtServerPortChange(); }); });
    connect(Timer1, &QTimer::timeout, this, [this] { guarded([this] { Timer1Timer(); }); });
    connect(Timer2, &QTimer::timeout, this, [this] { guarded([this] { Timer2Timer(); }); });
    connect(m_dispatcher, &Dispatcher::entryTaken, this, [this](const QByteArray &entry) {
        setStatusText(displayText(entry));
        lblURL->setVisible(true);
    });
    connect(m_dispatcher, &Dispatcher::requestFailed, this, [this](const QString &message) {
        setStatusText(message);
        // The label shows only what its width holds. Said once while it repeats, so
        // that a refusing server does not push the board's lines out of the log.
        if (isTlsFailureMessage(message) && message != m_loggedTlsFailure) {
            m_loggedTlsFailure = message;
            log(timestampText() + ' ' + message.toUtf8());
        }
    });
    connect(m_dispatcher, &Dispatcher::requestSucceeded, this, [this] { m_loggedTlsFailure.clear(); });
    // Logging switched off ends a data log failure: nothing fails any more.
    connect(chkLogfile, &QCheckBox::toggled, this, [this](bool on) {
        if (!on)
            setLastingCondition(QLatin1String(kDataLogCondition), QString());
    });
    connect(&m_log, &ActivityLog::lineWritten, this, &TfrmMain::Memo1Change);
    connect(lblHelp, &QLabel::linkActivated, this, [this] { guarded([this] { lblHelpClick(); }); });
    connect(CoolTrayIcon1, &TrayIcon::exitRequested, this, &TfrmMain::requestExit);
    connect(CoolTrayIcon1, &TrayIcon::showHideRequested, this, [this] { setVisible(!isVisible()); });
    // A failing handler of a received line has nobody to tell; the next line is handled as usual.
    connect(CiaComPort1, &SerialLink::lineAvailable, this,
            [this] { runGuarded([](const QString &) {}, [this] { CiaComPort1DataAvailable(); }); });
    connect(CiaComPort1, &SerialLink::connectionLost, this, [this] {
        m_awaitingBoard = false;
        log(timestampText() + " Connection to " + CiaComPort1->deviceName().toUtf8() + " lost");
        publishPortState();
    });
    connect(CiaComPort1, &SerialLink::connectionRestored, this, [this] {
        log(timestampText() + " Reconnected to " + CiaComPort1->deviceName().toUtf8());
        publishPortState();
    });
    connect(CiaComPort1, &SerialLink::opened, this, [this] {
        if (std::exchange(m_awaitingBoard, false))
            log(timestampText() + " Connected to " + CiaComPort1->deviceName().toUtf8());
        // Every open, the wait's and the reopen's too: waiting board commands are priced at its speed.
        noteBoardSpeed();
        guarded([this] { rememberBoard(); });
    });
    connect(CiaComPort1, &SerialLink::portMoved, this, [this] { guarded([this] { followBoard(); }); });
    connect(CiaComPort1, &SerialLink::stateChanged, this, [this] {
        showPortWait();
        publishPortState();
    });
    connect(cboPort, &QComboBox::currentIndexChanged, this, &TfrmMain::showChosenDevice);
    // Only the user's choice, also of the entry already shown; not the list following the board.
    connect(cboPort, &QComboBox::activated, this, [this] { m_entryChosen = true; });
    watchDeviceFolders();
    connect(&m_deviceFolderWatch, &QFileSystemWatcher::directoryChanged, this, [this] {
        watchDeviceFolders();
        showChosenDevice();
    });
    showChosenDevice();
    connect(&UrlQueue, &UrlQueue::overflowChanged, this, [this](bool overflowing) {
        setLastingCondition(QStringLiteral("queue"),
                            overflowing ? QStringLiteral("URL queue full: new entries are dropped")
                                        : QString());
    });
}

// From here until the window goes, a second start of the same program file finds this one.
void TfrmMain::CreateParams() {
    if (m_environment.instanceServer.isValid())
        m_instanceListener->listen(std::move(m_environment.instanceServer));
}

// The answer is 1 only once the handed-over command ran; any error gives 0, after its error box.
void TfrmMain::WMCopyData(quint32 dwData, const QByteArray &block, const HandOverAnswer &answer) {
    // One place turns what happened into the answer, after the error box of a failure.
    const auto answerRan = [this, answer](const std::optional<QString> &failure) {
        if (failure)
            reportError(*failure);
        answer(failure ? HandOver::kAnswerFailed : HandOver::kAnswerDone);
    };
    QByteArray text;
    std::optional<QString> invalid;
    runGuarded([&invalid](const QString &message) { invalid = message; },
               [&] {
                   if (dwData != HandOver::HandOverTag)
                       throw GatewayError(QStringLiteral("Invalid data structure passed in WM_COPYDATA"));
                   text = HandOver::textOf(block);
               });
    if (invalid || text.isEmpty()) {
        answerRan(invalid);
        return;
    }
    text = trimmedText(text);
    // A record beyond the bound of what waits is refused at once, as a web request is. Records are
    // the user's own: they wait in the local lane, ahead of network requests.
    CommandBacklog &backlog = m_commands->backlog();
    const CommandBacklog::Reservation reservation =
        backlog.tryReserve(CommandLane::Local, 0, text.size(), backlog.costOf({text}));
    if (!reservation.ticket) {
        answer(HandOver::kAnswerBusy);
        return;
    }
    const CommandTicket ticket = *reservation.ticket;
    m_commands->enqueue({text}, ticket, [&backlog, ticket, answerRan](const std::optional<QString> &failure) {
        backlog.release(ticket);
        answerRan(failure);
    });
}

// A second start without arguments: how a user gets the hidden window back. A
// window drawn nowhere cannot come back; the second start tells its user so.
qint32 TfrmMain::WMAttention() {
    if (m_environment.offscreen)
        return HandOver::kAnswerNoWindow;
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    return HandOver::kAnswerDone;
}

void TfrmMain::FormCreate() {
    for (const QByteArray &argument : m_environment.startupArguments)
        HandleParam(argument);
    stopWebServer();
    m_log.replaceAll(timestampText() + " not connected");
    // Left there by an earlier start, as root say: a user who looks for it learns where the settings are.
    if (const QString &ignored = m_environment.files.ignoredSettingsFile; !ignored.isEmpty())
        log(timestampText() + " Ignored " + QFile::encodeName(ignored) +
            ": an installed program reads its settings from " +
            QFile::encodeName(m_environment.files.settingsFile));

    const qint64 position = qint64(toWholeNumber(m_settings.read(SettingsKey::Port, "0"))) + 1;
    cboPort->setCurrentIndex(position >= 0 && position < kPortEntries ? int(position) : -1);
    m_boardEntry = cboPort->currentIndex();
    setBytes(edtBaud, m_settings.read(SettingsKey::Baud, "115200"));
    setBytes(edtBaseURL, m_settings.read(SettingsKey::BaseUrl, kDefaultBaseUrl));
    restoreCheckBox(chkAutoStart, m_settings.read(SettingsKey::AutoStart, "0") != "0",
                    &TfrmMain::chkAutoStartClick);
    restoreCheckBox(chkWebServer, m_settings.read(SettingsKey::RunWebserver, "0") != "0",
                    &TfrmMain::chkWebServerClick);
    edtServerPort->setEnabled(chkWebServer->isChecked());
    restoreCheckBox(chkLogfile, m_settings.read(SettingsKey::LogFile, "0") != "0", nullptr);
    const QByteArray serverPort = m_settings.read(SettingsKey::WebServerPort, "8080");
    if (serverPort != bytesOf(edtServerPort)) {
        const QSignalBlocker blocker(edtServerPort);
        setBytes(edtServerPort, serverPort);
        edtServerPortChange();
    }
}

// Restoring a switch runs its handler exactly when the value changes, as a
// click would; a failing handler ends the restore.
void TfrmMain::restoreCheckBox(QCheckBox *box, bool checked, void (TfrmMain::*handler)()) {
    if (box->isChecked() == checked)
        return;
    {
        const QSignalBlocker blocker(box);
        box->setChecked(checked);
    }
    if (handler)
        (this->*handler)();
}

void TfrmMain::btnConnectClick() {
    // An entry chosen in the list: the board wanted is the one on it now, not the one remembered.
    const bool entryChosen = std::exchange(m_entryChosen, false) ||
                             cboPort->currentIndex() != std::exchange(m_boardEntry, cboPort->currentIndex());
    m_settings.write(SettingsKey::Port, QByteArray::number(cboPort->currentIndex() - 1));
    m_settings.write(SettingsKey::Baud, bytesOf(edtBaud));
    m_settings.write(SettingsKey::BaseUrl, bytesOf(edtBaseURL));
    m_settings.write(SettingsKey::AutoStart, switchValue(chkAutoStart));
    m_settings.write(SettingsKey::RunWebserver, switchValue(chkWebServer));
    m_settings.write(SettingsKey::LogFile, switchValue(chkLogfile));
    m_settings.write(SettingsKey::WebServerPort, bytesOf(edtServerPort));
    QByteArray portId = m_settings.read(SettingsKey::PortId, "");
    if (entryChosen && !portId.isEmpty()) {
        m_settings.write(SettingsKey::PortId, {});
        portId.clear();
    }

    enterConnectedState(true);

    bool moved = false;
    if (cboPort->currentIndex() != 0) {
        CiaComPort1->setBaudrate(toWholeNumber(bytesOf(edtBaud)));
        CiaComPort1->setPort(cboPort->currentIndex() + 1);
        CiaComPort1->setLineEnd("\r");
        CiaComPort1->setLineMode(true);
        CiaComPort1->setPortId(QFile::decodeName(portId));
        // A board not there yet (or not allowed yet) is waited for; the status label says why.
        const int chosenPort = CiaComPort1->port();
        {
            const QScopedValueRollback connecting(m_connecting, true);
            m_awaitingBoard = !CiaComPort1->openOrWait() && CiaComPort1->isReconnecting();
        }
        moved = CiaComPort1->port() != chosenPort;
        if (!CiaComPort1->isOpen() && !m_awaitingBoard)
            showPortProblem(CiaComPort1->errorString());
    }
    publishPortState();
    startWebServer();
    m_log.clear();
    if (moved)
        logBoardMove();
    if (!CiaComPort1->isOpen()) {
        log(timestampText() + " Running without connection to COM port");
        if (cboPort->currentIndex() != 0)
            log(timestampText() + ' ' + asSentence(lblURL->text()).toUtf8());
    }
    startMqtt();
}

void TfrmMain::btnStopClick() {
    enterConnectedState(false);
    stopWebServer();
    // Closing also ends the reopening of a lost device.
    CiaComPort1->close();
    publishPortState();
    m_mqtt->stop();
}

void TfrmMain::requestExit() {
    guarded([this] { btnExtClick(); });
}

void TfrmMain::btnExtClick() {
    // Also when Exit comes while a command waits in a local event loop: nothing after it runs.
    m_commands->stop();
    CiaComPort1->close();
    publishPortState();
    m_mqtt->stop();
    Q_EMIT exitRequested();
}

void TfrmMain::Timer1Timer() {
    Timer1->stop();
    // A user who connected within the first second is not connected twice.
    if (!btnConnect->isEnabled() || !chkAutoStart->isChecked())
        return;
    btnConnectClick();
    hideToTray();
}

void TfrmMain::Timer2Timer() {
    m_dispatcher->dispatchStep();
}

void TfrmMain::chkAutoStartClick() {
    m_settings.write(SettingsKey::AutoStart, switchValue(chkAutoStart));
}

void TfrmMain::chkWebServerClick() {
    m_settings.write(SettingsKey::RunWebserver, switchValue(chkWebServer));
    edtServerPort->setEnabled(chkWebServer->isChecked());
    if (chkWebServer->isChecked())
        IdHTTPServer1->setPort(toWholeNumber(bytesOf(edtServerPort)));
}

void TfrmMain::edtServerPortChange() {
    m_settings.write(SettingsKey::WebServerPort, bytesOf(edtServerPort));
}

void TfrmMain::Memo1Change() {
    const QByteArray entry = requestUrlEntry(m_log.lastLine(), bytesOf(edtBaseURL));
    if (!entry.isEmpty())
        UrlQueue.enqueue(entry);
    if (m_log.lineCount() > ActivityLog::kMaxLines)
        m_log.clear();
}

void TfrmMain::btnClearClick() {
    m_log.clear();
}

void TfrmMain::lblHelpClick() {
    // Nothing is reported when the page is missing or cannot be opened.
    const QString page = helpPagePath(m_environment.programPath);
    if (!page.isEmpty())
        performOpenAction(QFile::encodeName(page));
}

void TfrmMain::CiaComPort1DataAvailable() {
    const QByteArray line = CiaComPort1->readLine();
    if (chkLogfile->isChecked()) {
        // A failing data log shows until it works again; the line goes on all the same.
        const bool written = m_dataLog.appendDataLog(line);
        setLastingCondition(QLatin1String(kDataLogCondition), written ? QString() : m_dataLog.errorString());
    }
    // At its exact size, as the log keeps it: "+" would give a cut 1 MiB line room for 2 MiB.
    const QByteArray logLine = timestampText() % ' ' % line;
    log(logLine);
    CoolTrayIcon1->setToolTip(logLine);
    m_mqtt->publishLine(line.endsWith('\r') ? line.chopped(1) : line);
}

// The network thread prices waiting board commands at the speed the port reports.
void TfrmMain::noteBoardSpeed() {
    m_commands->backlog().setBaudrate(CiaComPort1->outputBaudrate());
}

void TfrmMain::HandleParam(const QByteArray &text) {
    m_commands->enqueue({trimmedText(text)}, [this](const std::optional<QString> &failure) {
        if (failure)
            reportError(*failure);
    });
}

void TfrmMain::mirrorLogTo(int descriptor) {
    auto *mirror = m_logMirror = new LogMirror(descriptor, this);
    connect(&m_log, &ActivityLog::lineAdded, mirror, &LogMirror::write);
    // A failed request shows only in the status label, which nobody sees unattended.
    connect(m_dispatcher, &Dispatcher::requestFailed, mirror, [this, mirror](const QString &message) {
        mirror->write(timestampText() + " Request failed: " + message.toUtf8() + " (" +
                      m_dispatcher->lastEntry() + ')');
    });
}

// True when the command was written to the board: the next one waits for the pause and the drain.
bool TfrmMain::processCommand(const QByteArray &text) {
    const QByteArray command = trimmedText(text);
    log(timestampText() + " > " + command);
    if (const std::optional<PcCommand> pcCommand = parsePcCommand(command)) {
        log(timestampText() + " Command: " + pcCommand->shownText);
        if (pcCommand->openName)
            performOpenAction(*pcCommand->openName);
        if (pcCommand->playName) {
            const bool playing = MediaPlayer1->playFile(*pcCommand->playName);
            log(timestampText() + (playing ? " Playback started" : " Error: Cannot be played"));
        }
        return false;
    }
    if (!CiaComPort1->isOpen())
        return false;
    CiaComPort1->write(command);
    return true;
}

void TfrmMain::enterConnectedState(bool connected) {
    for (QWidget *control : {static_cast<QWidget *>(cboPort), static_cast<QWidget *>(edtBaud),
                             static_cast<QWidget *>(edtBaseURL), static_cast<QWidget *>(btnConnect)})
        control->setEnabled(!connected);
    btnStop->setEnabled(connected);
}

void TfrmMain::startWebServer() {
    IdHTTPServer1->setPort(toWholeNumber(bytesOf(edtServerPort)));
    if (!chkWebServer->isChecked())
        return;
    const QString error = IdHTTPServer1->start();
    if (!error.isEmpty())
        throw GatewayError(error);
}

void TfrmMain::stopWebServer() {
    if (IdHTTPServer1->isActive())
        IdHTTPServer1->stop();
}

// Off unless the settings file names a broker; read at each Connect, so a changed file takes effect there.
void TfrmMain::startMqtt() {
    const IniFile file(m_settings.path());
    const auto value = [&file](const char *key) { return file.readString("Mqtt", key, QByteArray()); };
    m_mqtt->start({value("Broker"), value("Topic"), value("ClientId"), value("Username"), value("Password")},
                  m_environment.programPath, m_settings.path());
}

// A board command, never one for the PC (the client refused those), waiting its turn as a web request's
// does: the broker is one more network client, and 0.0.0.0 is never a web client's address.
void TfrmMain::mqttCommandReceived(const QByteArray &command) {
    constexpr quint32 kBrokerClient = 0;
    CommandBacklog &backlog = m_commands->backlog();
    const CommandBacklog::Reservation reservation =
        backlog.tryReserve(CommandLane::Network, kBrokerClient, command.size(), backlog.costOf({command}));
    if (!reservation.ticket) {
        log(timestampText() + " MQTT: a command was dropped, too many commands are waiting");
        return;
    }
    const CommandTicket ticket = *reservation.ticket;
    m_commands->enqueue({command}, ticket,
                        [&backlog, ticket](const std::optional<QString> &) { backlog.release(ticket); });
}

void TfrmMain::publishPortState() {
    const QString waiting = CiaComPort1->waitingText();
    m_mqtt->setPortState(CiaComPort1->isOpen() ? "open" : !waiting.isEmpty() ? waiting.toUtf8() : "closed");
}

void TfrmMain::hideToTray() {
    // Without a notification area nothing could bring a hidden window back.
    if (m_environment.trayAvailable())
        hide();
}

void TfrmMain::closeEvent(QCloseEvent *event) {
    // Closing never ends the gateway; only Exit does.
    event->ignore();
    if (m_environment.trayAvailable())
        hide();
    else
        showMinimized();
}

// The device that the chosen entry opens, the board on it and whether it is there. A long
// path keeps its end, the device's own name; a long board name keeps its start.
void TfrmMain::showChosenDevice() {
    const int entry = cboPort->currentIndex();
    const QString path = portDevicePath(entry + 1);
    const BoardIdentity board = boardIdentity(path);
    QStringList tip{path};
    if (!board.serialNumber.isEmpty())
        tip.append(QStringLiteral("Serial number: ") + board.serialNumber);
    if (const QString stableName = stableNameOf(path); !stableName.isEmpty())
        tip.append(QStringLiteral("Stable name: ") + stableName);
    lblDevice->setToolTip(tip.join(QLatin1Char('\n')));
    if (entry == 0) {
        lblDevice->setText(QStringLiteral("(no port)"));
    } else if (path.isEmpty()) {
        lblDevice->setText(QStringLiteral("(no device)"));
    } else {
        const QString state =
            QFileInfo::exists(path) ? QStringLiteral(" (present)") : QStringLiteral(" (absent)");
        const QFontMetrics metrics = lblDevice->fontMetrics();
        const int room = lblDevice->width() - metrics.horizontalAdvance(state);
        if (board.name.isEmpty()) {
            lblDevice->setText(metrics.elidedText(path, Qt::ElideLeft, room) + state);
        } else {
            const QString device = QFileInfo(path).fileName() + QStringLiteral(": ");
            lblDevice->setText(
                device +
                metrics.elidedText(board.name, Qt::ElideRight, room - metrics.horizontalAdvance(device)) +
                state);
        }
    }
}

// The device folder tells when a device comes or goes; its stable names come a moment later, and
// their folder comes and goes with the first and last USB device.
void TfrmMain::watchDeviceFolders() {
    for (const QString &folder : {deviceFolder(), stableNameFolder()}) {
        if (QFileInfo(folder).isDir() && !m_deviceFolderWatch.directories().contains(folder))
            m_deviceFolderWatch.addPath(folder);
    }
}

// The board remembered is the one opened, wherever it is next time.
void TfrmMain::rememberBoard() {
    const QString stableName = stableNameOf(CiaComPort1->devicePath());
    if (stableName.isEmpty())
        return;
    CiaComPort1->setPortId(stableName);
    const QByteArray portId = QFile::encodeName(stableName);
    if (m_settings.read(SettingsKey::PortId, "") != portId)
        m_settings.write(SettingsKey::PortId, portId);
}

// The list shows where the followed board is now, and the next start chooses it there.
void TfrmMain::followBoard() {
    cboPort->setCurrentIndex(CiaComPort1->port() - 1);
    m_boardEntry = cboPort->currentIndex();
    // Connect logs it after clearing the log.
    if (!m_connecting)
        logBoardMove();
    m_settings.write(SettingsKey::Port, QByteArray::number(cboPort->currentIndex() - 1));
}

void TfrmMain::logBoardMove() {
    log(timestampText() + ' ' + shownStableName(CiaComPort1->portId()).toUtf8() + " is now " +
        CiaComPort1->deviceName().toUtf8());
}

// The link's wait, in the status label while it lasts. The first reason of a wait is logged by
// Connect or by the loss; another one that comes during the wait is logged when it comes.
void TfrmMain::showPortWait() {
    const QString text = CiaComPort1->waitingText();
    if (text == m_portWaitText)
        return;
    if (!m_portWaitText.isEmpty() && !text.isEmpty())
        log(timestampText() + ' ' + asSentence(text).toUtf8());
    if (!text.isEmpty())
        showPortProblem(text);
    else if (lblURL->text() == m_portWaitText)
        setStatusText(QString());
    m_portWaitText = text;
}

// Unlike a request's failure, this one may come before any request: the label shows from now on.
void TfrmMain::showPortProblem(const QString &text) {
    setStatusText(text);
    lblURL->setVisible(true);
}

QString TfrmMain::asSentence(const QString &text) {
    return text.left(1).toUpper() + text.mid(1);
}

void TfrmMain::log(const QByteArray &text) {
    m_log.append(text);
}

void TfrmMain::setStatusText(const QString &text) {
    lblURL->setWholeText(text);
}

void TfrmMain::setLastingCondition(const QString &name, const QString &text) {
    // Called for every line while a condition holds: nothing to redo when nothing changed.
    if (m_lastingConditions.value(name) == text)
        return;
    const bool starts = !text.isEmpty() && !m_lastingConditions.contains(name);
    if (text.isEmpty())
        m_lastingConditions.remove(name);
    else
        m_lastingConditions.insert(name, text);
    const QString warnings = QStringList(m_lastingConditions.values()).join(QStringLiteral("; "));
    lblWarning->setText(warnings);
    lblWarning->setToolTip(warnings);
    lblWarning->setVisible(!m_lastingConditions.isEmpty());
    if (starts)
        log(timestampText() + ' ' + text.toUtf8());
}

void TfrmMain::reportError(const QString &message) const {
    // An error box that nobody sees still reaches the journal.
    if (m_logMirror)
        m_logMirror->write(timestampText() + " Error: " + message.toUtf8());
    m_environment.showErrorBox(programTitle(m_environment.programPath), errorBoxText(message));
}
