#include "app/displaycheck.h"
#include "app/exitsignals.h"
#include "app/runtimefolder.h"
#include "app/startoptions.h"
#include "app/ustartup.h"
#include "core/borvanegate.h"
#include "core/instancesocket.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <optional>

#include <unistd.h>

namespace {

// The program file's canonical full path: a copy in another folder is another instance.
QString instanceKey() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// What this copy does: run (as the instance, listening, or by itself when its
// arguments are too large to hand over), or end with the exit code.
struct Start {
    std::optional<int> exitCode;
    FileDescriptor instanceServer;
};

// A start with --service while another copy runs: systemd reports it and does not start it again.
constexpr int kExitAnotherCopyRuns = 2;

// One line that says why this copy ends without having handed over.
Start giveUp(const QString &why, int exitCode = 1) {
    std::fprintf(stderr, "borvane_gw: %s\n", qPrintable(why));
    return {exitCode, {}};
}

const QString kNotTaken = QStringLiteral("the running copy did not take the command within 5 s");

// A copy whose instance closed before taking the record decides again, a few times.
constexpr int kClaimAttempts = 3;

QString processName(qint64 pid) {
    const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
    return program.isEmpty() ? QStringLiteral("process %1").arg(pid)
                             : QStringLiteral("process %1 (%2)").arg(pid).arg(program);
}

Start answered(UStartup::Delivery delivery, bool withArguments, qint64 instancePid) {
    using UStartup::Delivery;
    switch (delivery) {
    case Delivery::Done:
        return {0, {}};
    case Delivery::TooLarge:
        return {};
    case Delivery::Failed:
        return giveUp(QStringLiteral("the command failed in the running copy, which shows why"));
    case Delivery::Busy:
        return giveUp(
            QStringLiteral("the running copy has too many commands waiting; the command did not run"));
    case Delivery::NoWindow:
        return giveUp(
            QStringLiteral("the gateway runs without a window, as %1; stop it with \"systemctl --user "
                           "stop borvane-gw\" when it runs as the service, else with \"kill %2\"")
                .arg(processName(instancePid))
                .arg(instancePid));
    case Delivery::Gone:
    case Delivery::NotTaken:
        return giveUp(withArguments ? kNotTaken
                                    : QStringLiteral("the running copy did not answer within 5 s"));
    case Delivery::NotAnswered:
        return giveUp(
            QStringLiteral("the running copy did not answer within 10 minutes; the command may still run"));
    case Delivery::BrokenOff:
        return giveUp(
            QStringLiteral("the running copy broke off before it answered; the command may have run"));
    }
    return giveUp(kNotTaken);
}

Start ShouldRun(const QString &key, const StartOptions &options) {
    const MeetingPlace place = meetingPlace();
    if (!place.problem.isEmpty())
        return giveUp(place.problem);
    const QString socketPath = instanceSocketPath(key, place.folder);
    const QDeadlineTimer taken(UStartup::kTakeTimeLimit);
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        InstanceClaim claim = UStartup::FindPrevInstance(QFile::encodeName(socketPath), taken);
        switch (claim.outcome) {
        case InstanceClaim::Outcome::First:
            return {std::nullopt, std::move(claim.socket)};
        case InstanceClaim::Outcome::Instance:
            break;
        case InstanceClaim::Outcome::Stranger:
            return giveUp(QStringLiteral("the instance socket is held by another user's program; nothing was "
                                         "handed over"));
        case InstanceClaim::Outcome::TimedOut:
            return giveUp(kNotTaken);
        case InstanceClaim::Outcome::Failed:
            return giveUp(QStringLiteral("cannot reach the running copy: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(claim.error))));
        }
        const qint64 instancePid = peerProcess(claim.socket.get());
        if (options.service)
            return giveUp(
                QStringLiteral("the gateway runs already, as %1; the service does not start beside it")
                    .arg(processName(instancePid)),
                kExitAnotherCopyRuns);
        const UStartup::Delivery delivery =
            UStartup::ActivatePrevInstance(claim.socket.get(), options.commands, taken);
        // An instance that closed before it took the record may have ended: decide again.
        if (delivery != UStartup::Delivery::Gone)
            return answered(delivery, !options.commands.isEmpty(), instancePid);
    }
    return giveUp(QStringLiteral("the running copy closed before it took the command"));
}

} // namespace

int main(int argc, char **argv) {
    const StartOptions options = parseStartOptions(argumentBytes(argc, argv));
    if (options.answersByItself()) {
        const QByteArray text = options.help ? usageText() : versionText();
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const QList<QByteArray> &arguments = options.commands;
    // Decided before any application object exists: a second start needs no display.
    const QString key = instanceKey();
    Start start = ShouldRun(key, options);
    if (start.exitCode)
        return *start.exitCode;
    // From here on this copy is the instance: a signal ends it as Exit does.
    ExitSignals::catchSignals();

    std::setlocale(LC_TIME, "");
    // Qt's FFmpeg media back end crashes on machines without a sound device.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");

    // Every argument is an option or a command of the gateway's: Qt sees none of them, so that none
    // of them ("-reverse", "-stylesheet x", "-platform x") also acts as an option of Qt's.
    int qtArgumentCount = 1;
    std::optional<QApplication> application;
    {
        const DisplayCheck display;
        // The copies' meeting place is private and this user's own, as a runtime folder must be.
        const RuntimeFolderForQt runtimeFolder(meetingPlace().folder);
        application.emplace(qtArgumentCount, argv);
    }
    application->setQuitOnLastWindowClosed(false);
    // The window's class (WM_CLASS) and its Wayland app id name the desktop entry, so that a
    // desktop groups the window under its entry and icon.
    QApplication::setApplicationName(QStringLiteral("borvane-gw"));
    QApplication::setDesktopFileName(QStringLiteral("borvane-gw"));

    WindowEnvironment environment;
    environment.programPath = QApplication::applicationFilePath();
    environment.instanceServer = std::move(start.instanceServer);
    environment.files = ProgramFiles::forProgram(environment.programPath);
    environment.startupArguments = arguments;
    environment.offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    // Unattended, the journal keeps what the window would show.
    if (environment.offscreen || options.logToStandardError)
        environment.logMirror = STDERR_FILENO;
    environment.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    environment.showErrorBox = [](const QString &caption, const QString &text) {
        QMessageBox::critical(nullptr, caption, text);
    };

    TfrmMain frmMain(std::move(environment));
    QObject::connect(&frmMain, &TfrmMain::exitRequested, &*application, [] { QApplication::exit(0); });
    const ExitSignals exitSignals;
    QObject::connect(&exitSignals, &ExitSignals::exitRequested, &frmMain, &TfrmMain::requestExit);
    frmMain.show();
    application->exec();
    return 0;
}
