#include "app/ustartup.h"
#include "core/borvanegate.h"
#include "core/instancesocket.h"

#include <QApplication>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <clocale>

namespace {

// The raw argument bytes, taken before Qt removes its own options from argv.
// The list ends before the first empty argument.
QList<QByteArray> startupArguments(int argc, char **argv) {
    QList<QByteArray> arguments;
    for (int i = 1; i < argc && argv[i][0] != '\0'; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

// The program file's canonical full path: a copy in another folder is another instance.
QString instanceKey() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// True when this copy is to run as the instance; otherwise it has handed over.
bool ShouldRun(const QString &key, const QList<QByteArray> &arguments) {
    const std::unique_ptr<QLocalSocket> instance = UStartup::FindPrevInstance(instanceSocketPath(key));
    return !instance || !UStartup::ActivatePrevInstance(*instance, arguments);
}

} // namespace

int main(int argc, char **argv) {
    const QList<QByteArray> arguments = startupArguments(argc, argv);
    // Decided before any application object exists: a second start needs no display.
    const QString key = instanceKey();
    if (!ShouldRun(key, arguments))
        return 0;

    std::setlocale(LC_TIME, "");
    // Qt's FFmpeg media back end crashes on machines without a sound device.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");

    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);

    WindowEnvironment environment;
    environment.programPath = QApplication::applicationFilePath();
    environment.instanceKey = key;
    environment.files = ProgramFiles::forProgram(environment.programPath);
    environment.startupArguments = arguments;
    environment.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    environment.showErrorBox = [](const QString &caption, const QString &text) {
        QMessageBox::critical(nullptr, caption, text);
    };

    TfrmMain frmMain(std::move(environment));
    QObject::connect(&frmMain, &TfrmMain::exitRequested, &application, [] { QApplication::exit(0); });
    frmMain.show();
    application.exec();
    return 0;
}
