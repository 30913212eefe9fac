/*
 * Checks how the text of a command is split into what is logged, what is opened and what is
 * played. Each row of parse_data() gives a text and the expected parts, and parse() compares them
 * with the result of parsePcCommand(). No result at all means the text is meant for the board. No
 * window or device is involved.
 */
#include "core/commandsyntax.h"

#include <QTest>

class TestCommandSyntax final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
};

// A row with forPc false leaves the later columns empty, since parse() returns before it reads
// them.
void TestCommandSyntax::parse_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("forPc");
    QTest::addColumn<QByteArray>("shown");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("openName");
    QTest::addColumn<bool>("plays");
    QTest::addColumn<QByteArray>("playName");

    QTest::newRow("run") << QByteArray("cmd:run:notes.txt") << true << QByteArray("run:notes.txt") << true
                         << QByteArray("notes.txt") << false << QByteArray();
    // The open name keeps play:, and the same text without it is the play name.
    QTest::newRow("run then play") << QByteArray("cmd:run:play:song.wav") << true
                                   << QByteArray("run:play:song.wav") << true << QByteArray("play:song.wav")
                                   << true << QByteArray("song.wav");
    // Only a leading run: opens something; behind play: it is part of the file name.
    QTest::newRow("play keeps run:") << QByteArray("cmd:play:run:song.wav") << true
                                     << QByteArray("play:run:song.wav") << false << QByteArray() << true
                                     << QByteArray("run:song.wav");
    QTest::newRow("capital CMD: is for the board")
        << QByteArray("CMD:run:x") << false << QByteArray() << false << QByteArray() << false << QByteArray();
    // The parser does not trim, so a caller must strip blanks first.
    QTest::newRow("blank before cmd: is for the board") << QByteArray(" cmd:run:x") << false << QByteArray()
                                                        << false << QByteArray() << false << QByteArray();
    QTest::newRow("plain text is for the board")
        << QByteArray("LED=1") << false << QByteArray() << false << QByteArray() << false << QByteArray();
    QTest::newRow("capital RUN: does nothing") << QByteArray("cmd:RUN:x") << true << QByteArray("RUN:x")
                                               << false << QByteArray() << false << QByteArray();
    QTest::newRow("cmd: alone") << QByteArray("cmd:") << true << QByteArray() << false << QByteArray()
                                << false << QByteArray();
    QTest::newRow("every cmd: goes, any case") << QByteArray("cmd:run:Cmd:x") << true << QByteArray("run:x")
                                               << true << QByteArray("x") << false << QByteArray();
    // Removing both cmd: joins "r" and "un:x" into "run:x", and run: is looked for only after
    // that.
    QTest::newRow("removal is one pass") << QByteArray("cmd:rcmd:un:x") << true << QByteArray("run:x") << true
                                         << QByteArray("x") << false << QByteArray();
    // Blanks inside the open name are kept, while the shown text loses its trailing one.
    QTest::newRow("every run: goes, spaces stay")
        << QByteArray("cmd:run: my run:notes Run:.txt ") << true << QByteArray("run: my run:notes Run:.txt")
        << true << QByteArray(" my notes .txt ") << false << QByteArray();
    // The shown text is trimmed, but the prefix is sought in the untrimmed " run:x" and not found.
    QTest::newRow("blank before run: does nothing") << QByteArray("cmd: run:x") << true << QByteArray("run:x")
                                                    << false << QByteArray() << false << QByteArray();
    // An empty name still counts as a play command, unlike an absent one.
    QTest::newRow("empty play name") << QByteArray("cmd:play:") << true << QByteArray("play:") << false
                                     << QByteArray() << true << QByteArray();
}

void TestCommandSyntax::parse() {
    QFETCH(QByteArray, text);
    QFETCH(bool, forPc);
    QFETCH(QByteArray, shown);
    QFETCH(bool, opens);
    QFETCH(QByteArray, openName);
    QFETCH(bool, plays);
    QFETCH(QByteArray, playName);

    const std::optional<PcCommand> command = parsePcCommand(text);
    QCOMPARE(command.has_value(), forPc);
    if (!command)
        return;
    QCOMPARE(command->shownText, shown);
    // Presence is compared separately because value_or() makes an absent name and an empty one
    // look alike.
    QCOMPARE(command->openName.has_value(), opens);
    QCOMPARE(command->openName.value_or(QByteArray()), openName);
    QCOMPARE(command->playName.has_value(), plays);
    QCOMPARE(command->playName.value_or(QByteArray()), playName);
}

QTEST_GUILESS_MAIN(TestCommandSyntax)
#include "tst_commandsyntax.moc"
