/*
 * Splits the program's arguments into the options at the front and the commands after them, and
 * holds the help and version texts. parseStartOptions walks the list with one index that its two
 * loops share, so the second goes on where the first stopped. An argument that spells no option is
 * not an error: it is the first command.
 */
#include "app/startoptions.h"

#include <utility>

namespace {

// The flag of the option an argument spells, or none.
bool StartOptions::*optionFlag(const QByteArray &argument) {
    // Pointers to members let a short and a long spelling set the same flag.
    static const std::pair<const char *, bool StartOptions::*> kOptions[] = {
        {"-h", &StartOptions::help},           {"--help", &StartOptions::help},
        {"-V", &StartOptions::version},        {"--version", &StartOptions::version},
        {"--service", &StartOptions::service}, {"--log-to-stderr", &StartOptions::logToStandardError},
    };
    for (const auto &[name, flag] : kOptions) {
        if (argument == name)
            return flag;
    }
    return nullptr;
}

} // namespace

StartOptions parseStartOptions(const QList<QByteArray> &arguments) {
    StartOptions options;
    qsizetype next = 0;
    for (; next < arguments.size(); ++next) {
        if (arguments[next] == "--") {
            // Steps over the "--" itself, so that it does not become a command; a later one does.
            ++next;
            break;
        }
        bool StartOptions::*flag = optionFlag(arguments[next]);
        if (!flag)
            break;
        options.*flag = true;
    }
    // With --service, "a", "-h", "" and "b", service is set and the commands are "a" and "-h"; the
    // empty argument ends the list, so "b" is dropped.
    for (; next < arguments.size() && !arguments[next].isEmpty(); ++next)
        options.commands.append(arguments[next]);
    return options;
}

QList<QByteArray> argumentBytes(int argc, const char *const *argv) {
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    return arguments;
}

QByteArray usageText() {
    return QByteArrayLiteral(
        "Usage: borvane_gw [OPTION]... [--] [COMMAND]...\n"
        "Bridges a board on a serial port and the web. The commands go to the copy of the\n"
        "gateway that runs already, as one, or are run by this copy when it is the first.\n"
        "\n"
        "  -h, --help           print this text and end\n"
        "  -V, --version        print the version and end\n"
        "      --service        start as the systemd unit: end with code 2 when a copy runs\n"
        "      --log-to-stderr  also write each activity log line to standard error\n"
        "      --               end the options: every argument after it is a command\n"
        "\n"
        "Options are read only before the first command. See borvane_gw(1).\n");
}

QByteArray versionText() {
    // GATEWAY_VERSION has to be a string literal, as it is joined to its neighbours at compile
    // time.
    return QByteArrayLiteral("borvane_gw " GATEWAY_VERSION "\n");
}
