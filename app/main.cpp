#include "core/borvanegate.h"

#include <QApplication>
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

} // namespace

int main(int argc, char **argv) {
    const QList<QByteArray> arguments = startupArguments(argc, argv);
    std::setlocale(LC_TIME, "");
    // Qt's FFmpeg media back end crashes on machines without a sound device.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");

    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);

    WindowEnvironment environment;
    environment.programPath = QApplication::applicationFilePath();
    environment.files = ProgramFiles::forProgram(environment.programPath);
    environment.startupArguments = arguments;
    environment.trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    environment.showErrorBox = [](const QString &caption, const QString &text) {
        QMessageBox::critical(nullptr, caption, text);
    };

    TfrmMain frmMain(std::move(environment));
    QObject::connect(&frmMain, &TfrmMain::exitRequested, &application, [] { QApplication::exit(0); });
    frmMain.show();
    application.exec();
    return 0;
}
