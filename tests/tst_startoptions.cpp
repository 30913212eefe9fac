#include "app/startoptions.h"

#include <QTest>

// The options of a start and the commands after them.
class TestStartOptions final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void optionsAreReadOnlyAtTheFront_data();
    void optionsAreReadOnlyAtTheFront();
    void argumentBytesAreKeptAsTheyAre();
};

using Arguments = QList<QByteArray>;
// help, version, service, log to standard error
using Flags = QList<bool>;

void TestStartOptions::optionsAreReadOnlyAtTheFront_data() {
    QTest::addColumn<Arguments>("arguments");
    QTest::addColumn<Flags>("flags");
    QTest::addColumn<Arguments>("commands");
    const Flags none{false, false, false, false};
    QTest::newRow("nothing") << Arguments{} << none << Arguments{};
    QTest::newRow("commands") << Arguments{"A", "B"} << none << Arguments{"A", "B"};
    QTest::newRow("--help") << Arguments{"--help"} << Flags{true, false, false, false} << Arguments{};
    QTest::newRow("-h") << Arguments{"-h"} << Flags{true, false, false, false} << Arguments{};
    QTest::newRow("--version") << Arguments{"--version"} << Flags{false, true, false, false} << Arguments{};
    QTest::newRow("-V") << Arguments{"-V"} << Flags{false, true, false, false} << Arguments{};
    QTest::newRow("--service with commands")
        << Arguments{"--service", "A"} << Flags{false, false, true, false} << Arguments{"A"};
    QTest::newRow("all four") << Arguments{"--log-to-stderr", "-V", "--service", "-h"}
                              << Flags{true, true, true, true} << Arguments{};
    QTest::newRow("-- ends the options")
        << Arguments{"--", "--help", "-V"} << none << Arguments{"--help", "-V"};
    QTest::newRow("a second -- is a command") << Arguments{"--service", "--", "--", "x"}
                                              << Flags{false, false, true, false} << Arguments{"--", "x"};
    QTest::newRow("an option after a command is a command")
        << Arguments{"A", "--help"} << none << Arguments{"A", "--help"};
    QTest::newRow("a board text that begins with -")
        << Arguments{"-5", "--help"} << none << Arguments{"-5", "--help"};
    QTest::newRow("options are whole words") << Arguments{"--help=x"} << none << Arguments{"--help=x"};
    QTest::newRow("no combined short options") << Arguments{"-hV"} << none << Arguments{"-hV"};
    QTest::newRow("letter case counts") << Arguments{"--HELP", "-v"} << none << Arguments{"--HELP", "-v"};
    QTest::newRow("the commands end before an empty argument")
        << Arguments{"-V", "A", "", "B"} << Flags{false, true, false, false} << Arguments{"A"};
    QTest::newRow("an empty argument ends the options too") << Arguments{"", "--help"} << none << Arguments{};
}

void TestStartOptions::optionsAreReadOnlyAtTheFront() {
    QFETCH(Arguments, arguments);
    QFETCH(Flags, flags);
    QFETCH(Arguments, commands);
    const StartOptions options = parseStartOptions(arguments);
    QCOMPARE((Flags{options.help, options.version, options.service, options.logToStandardError}), flags);
    QCOMPARE(options.commands, commands);
}

void TestStartOptions::argumentBytesAreKeptAsTheyAre() {
    const char *argv[] = {"borvane_gw", "\xff\xfe", "", "a b", nullptr};
    QCOMPARE(argumentBytes(4, argv), (Arguments{"\xff\xfe", "", "a b"}));
}

QTEST_GUILESS_MAIN(TestStartOptions)
#include "tst_startoptions.moc"
