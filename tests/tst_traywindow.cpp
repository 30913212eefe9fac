#include "tests/support/openrecorder.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/testfiles.h"
#include "tests/support/testwait.h"
#include "tests/support/timestampmask.h"
#include "tests/support/windowharness.h"

#include "base/textutil.h"
#include "desktop/helppage.h"
#include "desktop/trayicon.h"
#include "desktop/traytooltip.h"
#include "device/seriallink.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// What a tooltip shows of the text it is given: Qt's tooltip takes text that
// looks like markup as markup, and so does a host that renders rich text.
QString shownText(const QString &toolTip) {
    // Plain text must not go through the HTML parser, which would fold runs of blanks and line
    // feeds into one blank and so report a difference no user sees.
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

// The help page the build leaves beside the program.
QString builtHelpPage() {
    // The test run has to set GATEWAY_PROGRAM to the path of the built program, as the page is
    // looked for in that folder.
    return QFileInfo(qEnvironmentVariable("GATEWAY_PROGRAM")).dir().filePath(u"help.html"_s);
}

// The window with a tray and a board on a pseudo-terminal as the first device.
struct TrayGateway {
    // Members are destroyed in reverse order, so the harness goes first, while the board and the
    // device folder still exist. Keep it declared last of the three.
    DeviceFolder devices;
    PseudoTerminal board;
    WindowHarness harness;
    TfrmMain *window = nullptr;

    explicit TrayGateway(const QList<QByteArray> &arguments = {}) {
        // The board is plugged in before the window starts, so it is there however early the
        // window lists the devices.
        devices.plug(board);
        window = &harness.start(arguments, /*trayAvailable=*/true);
    }
    // Connects to the board: entry 1 opens the first device.
    bool connectBoard() {
        harness.cboPort()->setCurrentIndex(1);
        QTest::mouseClick(harness.button("btnConnect"), Qt::LeftButton);
        // Read straight after the click, so the link has to open within the click itself and not
        // in a later event.
        return window->serialLink().isOpen();
    }
};

QSystemTrayIcon *trayIconOf(const TfrmMain &window) {
    auto *icon = window.findChild<QSystemTrayIcon *>();
    // QVERIFY would only return from the function it stands in. Ending the whole run here lets
    // callers use the pointer unchecked.
    if (!icon)
        qFatal("the window has no tray icon");
    return icon;
}

// Puts the stand-in opener into a folder of the harness's own.
std::unique_ptr<OpenRecorder> recordedOpener(const WindowHarness &harness) {
    const QString folder = harness.filePath(u"opener"_s);
    if (!QDir().mkpath(folder))
        qFatal("cannot make %s", qPrintable(folder));
    return std::make_unique<OpenRecorder>(folder);
}

QAction *trayMenuItem(const TfrmMain &window, const QString &text) {
    for (QAction *action : trayIconOf(window)->contextMenu()->actions()) {
        if (action->text() == text)
            return action;
    }
    // qFatal does not return, which is why no value follows the loop.
    qFatal("no tray menu item %s", qPrintable(text));
}

} // namespace

class TestTrayWindow final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void toolTipIsEmptyBeforeTheFirstLine();
    void toolTipShowsTheLineAsPlainText_data();
    void toolTipShowsTheLineAsPlainText();
    void hostThatDrawsTextGetsTheTextItself();
    void closingHidesOnlyWhileATrayShowsTheIcon();
    void automaticConnectWithoutTrayKeepsTheWindow();
    void showHideTogglesAndExitWorksWhileHidden();
    void helpLinkOpensTheHelpPage();
    void helpLinkWithoutHelpPageIsSilent();
    void helpPageFoundBesideOrInstalled();
    void helpPageNamesEveryControl();
};

void TestTrayWindow::initTestCase() {
    useCTimeFormat();
}

void TestTrayWindow::toolTipIsEmptyBeforeTheFirstLine() {
    // Neither a command given at start nor one handed over while connected may fill the tooltip.
    // The board sends nothing in this case, so there is no line to show.
    TrayGateway gateway({"a command"});
    TfrmMain &window = *gateway.window;
    QSystemTrayIcon *icon = trayIconOf(window);
    QVERIFY(icon->isVisible());
    QVERIFY(icon->toolTip().isEmpty());
    QVERIFY(gateway.connectBoard());
    window.HandleParam("for the board");
    // Two ticks of Timer2 pass: much longer than the tooltip's update interval.
    QSignalSpy ticks(window.findChild<QTimer *>(u"Timer2"_s), &QTimer::timeout);
    // That something does not happen can't be awaited, so the test waits for a known later moment
    // and looks at the tooltip then.
    QTRY_COMPARE_WITH_TIMEOUT(ticks.size(), 2, kWaitMs);
    QVERIFY(icon->toolTip().isEmpty());
}

void TestTrayWindow::toolTipShowsTheLineAsPlainText_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("bold tag") << QByteArray("<b>bold</b> & more");
    // Taken as markup, this would show a picture, or try to load one, instead of the characters
    // the board sent.
    QTest::newRow("image tag") << QByteArray("<img src=\"http://127.0.0.1/x.png\"> T=21");
    // Two things can go wrong here: the entities turn into angle brackets, or the three blanks
    // shrink to one.
    QTest::newRow("entity and spaces") << QByteArray("&lt;not a tag&gt;   three blanks");
    // A line feed does not end a board line, only the carriage return does. In markup it would
    // count as a blank, so it needs a form that still breaks the line.
    QTest::newRow("line feed inside") << QByteArray("first\nsecond <i>x</i>");
    // With a time of 17 characters and a blank in front, 109 of the 200 letters fit into 127.
    QTest::newRow("long line") << QByteArray(200, 'x');
    // The cut has to count characters as shown: after the time, the blank and the opening tag 106
    // letters fit. If the text were escaped first, one angle bracket would count as four
    // characters, and a cut could fall inside an entity.
    QTest::newRow("long markup") << "<b>" + QByteArray(200, 'y') + "</b>";
}

void TestTrayWindow::toolTipShowsTheLineAsPlainText() {
    QFETCH(QByteArray, line);
    TrayGateway gateway;
    TfrmMain &window = *gateway.window;
    QVERIFY(gateway.connectBoard());
    // The earlier line shows that the tooltip follows the newest line and does not collect them.
    QVERIFY(gateway.board.send("earlier line\r" + line + '\r'));

    QTRY_VERIFY_WITH_TIMEOUT(window.trayIcon().toolTip().endsWith(line + '\r'), kWaitMs);
    // The line starts with the time of its arrival, which differs on each run, so the expected
    // tooltip is built from the line itself and only the mask makes it comparable with fixed text.
    const QByteArray logLine = window.trayIcon().toolTip();
    QCOMPARE(maskedTimestamps(logLine), "@TS@ " + line + '\r');
    // The first 127 characters, each as it is; the carriage return that ends the line shows as nothing.
    QString expected = displayText(logLine).left(TrayToolTip::kMaxLength);
    // A long line has already lost its carriage return to the cut, so only a line that fits still
    // ends in one.
    if (expected.endsWith(u'\r'))
        expected.chop(1);
    QSystemTrayIcon *icon = trayIconOf(window);
    // The window's own copy of the line is set already, but the icon follows at its update
    // interval, so this needs a second wait.
    QTRY_COMPARE_WITH_TIMEOUT(shownText(icon->toolTip()), expected, kWaitMs);
    QVERIFY(gateway.harness.errors.isEmpty());
}

void TestTrayWindow::hostThatDrawsTextGetsTheTextItself() {
    const QByteArray line = "12/22/26 07:00:00 <b>x</b>\r";
    // With true the line comes back without escaping, and even its carriage return stays.
    QCOMPARE(TrayToolTip::text(line, true), QString::fromLatin1(line));
    QCOMPARE(TrayToolTip::text(QByteArray(300, 'z'), true), QString(127, u'z'));
    // A character outside the basic plane is not split at the cut.
    const QByteArray wide = QByteArray(126, 'a') + "\xf0\x9f\x98\x80" + "b";
    // The character after the 126 letters takes two UTF-16 units, the 127th and the 128th. Keeping
    // 127 units would leave half of it, so the text ends one short of the limit.
    QCOMPARE(TrayToolTip::text(wide, true), QString(126, u'a'));
    // An empty line must give an empty text on the markup path as well; a wrapper around nothing
    // would still count as a tooltip.
    QVERIFY(TrayToolTip::text({}, false).isEmpty());
}

void TestTrayWindow::closingHidesOnlyWhileATrayShowsTheIcon() {
    WindowHarness harness;
    TfrmMain &window = harness.start();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // No tray host: a hidden window could not be brought back, so it is minimised.
    QVERIFY(!window.close());
    // Qt counts a minimised window as visible, so it takes both checks to tell minimised from
    // hidden and from untouched.
    QVERIFY(window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(window.isMinimized(), kWaitMs);

    // A tray host that appears later takes the window from then on.
    window.showNormal();
    // The answer changes after the window has started, so the window must ask at each close and
    // may not keep what it learned at start.
    harness.trayPresent = true;
    QVERIFY(!window.close());
    QVERIFY(window.isHidden());
    QVERIFY(trayIconOf(window)->isVisible());
}

void TestTrayWindow::automaticConnectWithoutTrayKeepsTheWindow() {
    WindowHarness harness;
    // The settings have to be on disk before start makes the window. Port=-1 connects without a
    // serial port, and AutoStart=1 does it without a click.
    writeFileBytes(harness.settingsPath(), "[User]\nPort=-1\nAutoStart=1\n");
    TfrmMain &window = harness.start();
    window.show();
    // An enabled Stop button is the sign that the automatic connect has run; before that, a
    // visible window would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(harness.button("btnStop")->isEnabled(), kWaitMs);
    QVERIFY(window.isVisible());
    QVERIFY(harness.errors.isEmpty());
}

void TestTrayWindow::showHideTogglesAndExitWorksWhileHidden() {
    TrayGateway gateway;
    TfrmMain &window = *gateway.window;
    window.show();
    QAction *showHide = trayMenuItem(window, u"Show/Hide"_s);
    showHide->trigger();
    QVERIFY(window.isHidden());
    showHide->trigger();
    QVERIFY(window.isVisible());

    QVERIFY(gateway.connectBoard());
    // Hidden again with the port open, so that Exit has to work without a visible window and has a
    // link to close.
    showHide->trigger();
    QVERIFY(window.isHidden());
    QSignalSpy exits(&window, &TfrmMain::exitRequested);
    trayMenuItem(window, u"Exit"_s)->trigger();
    // Exactly one request: a second would show that hiding or the menu asks for the end as well.
    QCOMPARE(exits.size(), 1);
    QVERIFY(!window.serialLink().isOpen());
    QVERIFY(gateway.harness.errors.isEmpty());
}

void TestTrayWindow::helpLinkOpensTheHelpPage() {
    WindowHarness harness;
    const QString page = harness.filePath(u"help.html"_s);
    QVERIFY(QFile::copy(builtHelpPage(), page));
    const auto opener = recordedOpener(harness);
    TfrmMain &window = harness.start();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *help = harness.label("lblHelp");
    QCOMPARE(help->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(QTextDocumentFragment::fromHtml(help->text()).toPlainText(), u"Help"_s);
    // The link covers just the text, and the label may be larger. One letter's width from the left
    // at half height lies on the word.
    QTest::mouseClick(help, Qt::LeftButton, {},
                      QPoint(help->fontMetrics().horizontalAdvance(u"H"_s), help->height() / 2));
    // The record holds the argument between angle brackets and a line feed, so an exact match also
    // proves a single launch with the path in one piece.
    QTRY_COMPARE_WITH_TIMEOUT(opener->record(), "<" + QFile::encodeName(page) + ">\n", kWaitMs);
    QVERIFY(harness.errors.isEmpty());
}

void TestTrayWindow::helpLinkWithoutHelpPageIsSilent() {
    WindowHarness harness;
    const auto opener = recordedOpener(harness);
    TfrmMain &window = harness.start();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QLabel *help = harness.label("lblHelp");
    // The signal is sent directly, so the case does not depend on where the link is drawn. If it
    // did open something, that would stand in the record before the marker.
    Q_EMIT help->linkActivated(u"help"_s);
    // A command opened afterwards is the first thing the opener sees.
    window.HandleParam("cmd:run:marker");
    QTRY_COMPARE_WITH_TIMEOUT(opener->record(), QByteArray("<marker>\n"), kWaitMs);
    QVERIFY(harness.errors.isEmpty());
}

void TestTrayWindow::helpPageFoundBesideOrInstalled() {
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    const QString program = prefix.filePath(u"bin/borvane_gw"_s);
    QVERIFY(QDir().mkpath(prefix.filePath(u"bin"_s)));
    // No program file is ever made at this path: the search goes by the path alone. With the bin
    // folder empty and no share folder, the answer is an empty string.
    QVERIFY(helpPagePath(program).isEmpty());

    const QString installed = prefix.filePath(u"share/doc/borvane-gw/help.html"_s);
    QVERIFY(QDir().mkpath(QFileInfo(installed).path()));
    writeFileBytes(installed, "<!DOCTYPE html>");
    QCOMPARE(helpPagePath(program), installed);

    const QString beside = prefix.filePath(u"bin/help.html"_s);
    writeFileBytes(beside, "<!DOCTYPE html>");
    // Both pages exist now, and the one beside the program wins over the installed one.
    QCOMPARE(helpPagePath(program), beside);
}

void TestTrayWindow::helpPageNamesEveryControl() {
    const QByteArray page = readFileBytes(builtHelpPage());
    QVERIFY(page.startsWith("<!DOCTYPE html>"));
    WindowHarness harness;
    TfrmMain &window = harness.start();
    int named = 0;
    for (const QWidget *control : window.findChildren<QWidget *>()) {
        const QString name = control->objectName();
        // Widgets without a name and those Qt makes for its own use, such as the inner parts of a
        // scroll area, have no entry in the page.
        if (name.isEmpty() || name.startsWith(u"qt_"_s))
            continue;
        ++named;
        // The quotes belong to the search text. Without the closing one, a name that is the start
        // of a longer name would pass on the other's entry.
        QVERIFY2(page.contains("id=\"" + name.toUtf8() + '"'), qPrintable(name));
    }
    // Without a lower bound the loop would also pass when it finds no named widget at all.
    QVERIFY(named >= 19);
    // Every caption a user reads in the window appears in the page as it reads.
    for (const QLabel *label : window.findChildren<QLabel *>()) {
        // Named labels are covered by their id above. Text is escaped before the search because
        // the page holds an ampersand as an entity.
        if (label->objectName().isEmpty())
            QVERIFY2(page.contains(label->text().toHtmlEscaped().toUtf8()), qPrintable(label->text()));
    }
    // Buttons are checked with or without a name. One without a caption passes, as an empty text
    // is found in any page.
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>())
        QVERIFY2(page.contains(button->text().toHtmlEscaped().toUtf8()), qPrintable(button->text()));
}

QTEST_MAIN(TestTrayWindow)
#include "tst_traywindow.moc"
