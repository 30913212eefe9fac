/*
 * Checks small text and path helpers against fixed inputs: times, trimming, decoding, replacement,
 * companion file names, error texts and program titles. Each function ending in _data fills a
 * table, and Qt Test then calls its namesake once per row, where QFETCH reads the columns by the
 * names and types given to addColumn. initTestCase runs before them and fixes the time zone and
 * time locale for the whole process, which the expected timestamps rely on.
 */
#include "base/errortext.h"
#include "base/programfiles.h"
#include "base/textutil.h"
#include "base/timestamp.h"

#include <QTest>

#include <clocale>
#include <cstdlib>

class TestTextFormats final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void timestamp_data();
    void timestamp();
    void trimmed_data();
    void trimmed();
    void displayTextFallsBackToLatin1();
    void replacedIgnoringCase_data();
    void replacedIgnoringCase();
    void companionPath_data();
    void companionPath();
    void errorBox_data();
    void errorBox();
    void programTitleRule();
};

void TestTextFormats::initTestCase() {
    qputenv("TZ", "UTC");
    // The C library takes over the changed TZ for certain only through this call; in another zone
    // the midnight rows would no longer fall on midnight.
    tzset();
    std::setlocale(LC_TIME, "C");
}

void TestTextFormats::timestamp_data() {
    QTest::addColumn<qint64>("when");
    QTest::addColumn<QByteArray>("text");
    // 2026-12-22 in UTC
    QTest::newRow("afternoon") << qint64(1797951296) << QByteArray("12/22/26 14:54:56");
    // 1797897600 is 20809 whole days of 86400 seconds, so the time of day is exactly zero. The two
    // rows after it lie one second to either side and must show a time.
    QTest::newRow("midnight leaves out the time") << qint64(1797897600) << QByteArray("12/22/26");
    QTest::newRow("one second after midnight") << qint64(1797897601) << QByteArray("12/22/26 00:00:01");
    QTest::newRow("one second before midnight") << qint64(1797897599) << QByteArray("12/21/26 23:59:59");
}

void TestTextFormats::timestamp() {
    QFETCH(qint64, when);
    QFETCH(QByteArray, text);
    QCOMPARE(timestampText(std::time_t(when)), text);
}

void TestTextFormats::trimmed_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("blanks") << QByteArray("  LED=1  ") << QByteArray("LED=1");
    // The literal writes seven bytes, and length 8 adds its own terminating NUL, so two NUL bytes
    // have to go from the end. Without a length the array would stop before the first NUL.
    QTest::newRow("controls") << QByteArray("\r\n\t\x01x\x1f\0", 8) << QByteArray("x");
    QTest::newRow("inner blanks stay") << QByteArray(" a b ") << QByteArray("a b");
    QTest::newRow("only controls") << QByteArray(" \r\n") << QByteArray();
    // In Latin-1 0xA0 is a no-break space, yet it must stay. A comparison on signed char would see
    // both high bytes as negative and trim them like controls.
    QTest::newRow("high bytes stay") << QByteArray("\xa0z\xff") << QByteArray("\xa0z\xff");
}

void TestTextFormats::trimmed() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, result);
    QCOMPARE(trimmedText(text), result);
}

void TestTextFormats::displayTextFallsBackToLatin1() {
    QCOMPARE(displayText("caf\xc3\xa9"), QStringLiteral("caf\u00e9"));
    // A lone 0xE9 at the end is not valid UTF-8, so the bytes are read as Latin-1 and give the
    // same word as the line above.
    QCOMPARE(displayText("caf\xe9"), QStringLiteral("caf\u00e9"));
}

void TestTextFormats::replacedIgnoringCase_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("any letter case") << QByteArray("a get / b GeT /") << QByteArray("GET /")
                                     << QByteArray("a _ b _");
    // The match at index 0 uses up two letters, and the search goes on at index 2, where a single
    // a is too short to match.
    QTest::newRow("left to right, not overlapping")
        << QByteArray("aaa") << QByteArray("aa") << QByteArray("_a");
    // The match starts at index 1. The G before it and the rest after it would spell the needle
    // again if they were joined, but they stay apart.
    QTest::newRow("replacement not searched again")
        << QByteArray("GGET /ET /") << QByteArray("GET /") << QByteArray("G_ET /");
    // 0xC9 and 0xE9 are the two cases of one letter in Latin-1 and differ by 0x20 just as ASCII
    // letters do, so folding by that bit alone would replace both.
    QTest::newRow("ASCII letters only")
        << QByteArray("\xc9\xe9") << QByteArray("\xe9") << QByteArray("\xc9_");
    // A comparison that ends at the first NUL, as C string functions do, would take these three
    // bytes for equal.
    QTest::newRow("NUL bytes are compared")
        << QByteArray("\0\0\n", 3) << QByteArray("\0\0\0", 3) << QByteArray("\0\0\n", 3);
    QTest::newRow("empty needle") << QByteArray("abc") << QByteArray() << QByteArray("abc");
}

void TestTextFormats::replacedIgnoringCase() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, needle);
    QFETCH(QByteArray, result);
    // The leading colons are needed: inside the class the plain name finds the test method, which
    // hides the function under test.
    QCOMPARE(::replacedIgnoringCase(text, needle, "_"), result);
}

void TestTextFormats::companionPath_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("path");
    QTest::newRow("no extension") << QStringLiteral("/opt/gw/borvane_gw")
                                  << QStringLiteral("/opt/gw/borvane_gw.ini");
    QTest::newRow("extension") << QStringLiteral("/opt/gw/gateway.exe")
                               << QStringLiteral("/opt/gw/gateway.ini");
    QTest::newRow("last dot counts") << QStringLiteral("/a/b.c.d") << QStringLiteral("/a/b.c.ini");
    // The search for a dot has to end at the last slash, or the folder name would be cut and the
    // result would be /a.ini.
    QTest::newRow("dot in folder only") << QStringLiteral("/a.b/gw") << QStringLiteral("/a.b/gw.ini");
}

void TestTextFormats::companionPath() {
    QFETCH(QString, program);
    QFETCH(QString, path);
    QCOMPARE(companionFilePath(program, QStringLiteral(".ini")), path);
}

void TestTextFormats::errorBox_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    QTest::newRow("letter") << QStringLiteral("Unable to write to /x")
                            << QStringLiteral("Unable to write to /x.");
    QTest::newRow("quote") << QStringLiteral("'a' is not a valid integer value")
                           << QStringLiteral("'a' is not a valid integer value.");
    QTest::newRow("full stop") << QStringLiteral("Done.") << QStringLiteral("Done.");
    // The rows fit a comparison of the last character with the full stop, 0x2E: the bracket is
    // 0x29 and gets nothing, while the slash is 0x2F and gets a full stop like a letter.
    QTest::newRow("closing bracket sorts before") << QStringLiteral("(x)") << QStringLiteral("(x)");
    QTest::newRow("slash sorts after") << QStringLiteral("a/") << QStringLiteral("a/.");
    QTest::newRow("empty") << QString() << QString();
}

void TestTextFormats::errorBox() {
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(errorBoxText(message), text);
}

void TestTextFormats::programTitleRule() {
    QCOMPARE(programTitle(QStringLiteral("/usr/bin/borvane_gw")), QStringLiteral("borvane_gw"));
    // The folder goes, the name ends at its first dot, and the letters after the first become
    // lower case. The first letter keeps its case, as the small b above shows.
    QCOMPARE(programTitle(QStringLiteral("C:/x/BORVANE_GW.v2.exe")), QStringLiteral("Borvane_gw"));
}

QTEST_GUILESS_MAIN(TestTextFormats)
#include "tst_textformats.moc"
