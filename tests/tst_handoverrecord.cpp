/*
 * Pins down the byte format by which a second start passes its arguments to the running instance,
 * and the answer that comes back. Arguments become a block of zero-terminated strings, the block
 * travels behind a header, and the receiver turns it back into text. The two read functions work
 * on whatever bytes have arrived so far and report a status plus the number of bytes used up. Most
 * tests are tables: a _data slot fills the rows and the slot of the same name runs once for each
 * row.
 */
#include "core/handoverrecord.h"

#include <QTest>
#include <QtEndian>

using namespace HandOver;

using Arguments = QList<QByteArray>;
// Qt Test keeps table values in a type-erased form, so the enums must be known to the meta-type
// system before they can be columns.
Q_DECLARE_METATYPE(Message::Status)
Q_DECLARE_METATYPE(Reply::Status)

// The record a second start builds and the walk the running instance makes of it.
class TestHandOverRecord final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void blockOf_data();
    void blockOf();
    void textOf_data();
    void textOf();
    void readMessage_data();
    void readMessage();
    void answer();
    void readReply_data();
    void readReply();
};

namespace {

// A record's header that announces cbData bytes.
QByteArray header(quint32 dwData, quint32 cbData) {
    // An empty block yields a bare header with cbData 0. Overwriting the four little-endian bytes
    // at offset 5 makes it announce a block that does not follow.
    QByteArray bytes = recordMessage(dwData, QByteArray());
    qToLittleEndian(cbData, bytes.data() + 5);
    return bytes;
}

} // namespace

void TestHandOverRecord::blockOf_data() {
    QTest::addColumn<Arguments>("arguments");
    QTest::addColumn<bool>("built");
    QTest::addColumn<QByteArray>("block");

    // Each string takes its length plus one zero byte, and one more zero ends the list: 5 + 1 + 3
    // + 1 + 1 = 11. The explicit length keeps QByteArray from stopping at the first zero.
    QTest::newRow("lengths 5 and 3 give 11")
        << Arguments{"Hello", "abc"} << true << QByteArray("Hello\0abc\0\0", 11);
    QTest::newRow("one argument") << Arguments{"A"} << true << QByteArray("A\0\0", 3);
    QTest::newRow("blanks and bytes stay")
        << Arguments{"a b", "\xff"} << true << QByteArray("a b\0\xff\0\0", 7);
    QTest::newRow("no arguments, no record") << Arguments{} << false << QByteArray();
    // The argument's own zero and the final zero count towards the bound, so the longest single
    // argument is kMaxBlockSize - 2 bytes.
    QTest::newRow("exactly the size bound") << Arguments{QByteArray(kMaxBlockSize - 2, 'x')} << true
                                            << QByteArray(kMaxBlockSize - 2, 'x') + '\0' + '\0';
    QTest::newRow("one byte over the size bound")
        << Arguments{QByteArray(kMaxBlockSize - 1, 'x')} << false << QByteArray();
    // The sum counts, zeros included: 1024 * 1025 + 1 = 1049601 bytes.
    QTest::newRow("many arguments over the size bound")
        << Arguments(1024, QByteArray(1024, 'x')) << false << QByteArray();
}

void TestHandOverRecord::blockOf() {
    QFETCH(Arguments, arguments);
    QFETCH(bool, built);
    QFETCH(QByteArray, block);
    // The qualifier is needed: inside this class the plain name would find the test slot instead.
    const std::optional<QByteArray> result = HandOver::blockOf(arguments);
    QCOMPARE(result.has_value(), built);
    if (built)
        QCOMPARE(*result, block);
}

void TestHandOverRecord::textOf_data() {
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<QByteArray>("text");

    // Each string is preceded by one blank, so the text starts with a blank as well.
    QTest::newRow("two strings") << QByteArray("Hello\0abc\0\0", 11) << QByteArray(" Hello abc");
    QTest::newRow("no final zero") << QByteArray("A\0B\0", 4) << QByteArray(" A B");
    QTest::newRow("last string without its zero byte") << QByteArray("A\0BC", 4) << QByteArray(" A BC");
    QTest::newRow("no zero byte at all") << QByteArray("AB") << QByteArray(" AB");
    // A zero byte at the start is an empty string, which ends the list before A is reached.
    QTest::newRow("begins with a zero byte") << QByteArray("\0A\0\0", 4) << QByteArray();
    QTest::newRow("empty block") << QByteArray() << QByteArray();
    QTest::newRow("empty argument ends the list") << QByteArray("A\0\0B\0\0", 6) << QByteArray(" A");
    QTest::newRow("blanks inside stay") << QByteArray("a b\0c\0\0", 7) << QByteArray(" a b c");
}

void TestHandOverRecord::textOf() {
    QFETCH(QByteArray, block);
    QFETCH(QByteArray, text);
    QCOMPARE(HandOver::textOf(block), text);
}

void TestHandOverRecord::readMessage_data() {
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<Message::Status>("status");
    QTest::addColumn<quint32>("dwData");
    QTest::addColumn<QByteArray>("block");
    // The values streamed into a row must match the column types exactly, hence qsizetype(0) and
    // 0u instead of a plain 0.
    QTest::addColumn<qsizetype>("size");

    const QByteArray record = recordMessage(HandOverTag, QByteArray("A\0B\0\0", 5));
    QCOMPARE(record.size(), kRecordHeaderSize + 5);
    QTest::newRow("nothing yet") << QByteArray() << Message::Status::NeedMore << 0u << QByteArray()
                                 << qsizetype(0);
    QTest::newRow("a record") << record << Message::Status::Record << HandOverTag << QByteArray("A\0B\0\0", 5)
                              << record.size();
    // Six bytes end inside cbData, which starts at offset 5, so the block's length is not known
    // yet. A size of 0 means no byte is used up.
    QTest::newRow("the header cut short")
        << record.left(6) << Message::Status::NeedMore << 0u << QByteArray() << qsizetype(0);
    QTest::newRow("the block cut short")
        << record.left(record.size() - 1) << Message::Status::NeedMore << 0u << QByteArray() << qsizetype(0);
    // cbData is 2, so the block is AB and the size is the header plus 2; what follows is left for
    // the next read.
    QTest::newRow("the block is cbData bytes, no more")
        << recordMessage(7, "AB") + "CD\0\0" << Message::Status::Record << 7u << QByteArray("AB")
        << kRecordHeaderSize + 2;
    // The tag is handed on unchecked, and so is the block's content: a single zero byte passes.
    QTest::newRow("another tag comes through")
        << recordMessage(7, QByteArray("\0", 1)) << Message::Status::Record << 7u << QByteArray("\0", 1)
        << kRecordHeaderSize + 1;
    // The notification is one byte long, and the record behind it stays for the next read.
    QTest::newRow("an attention notification")
        << attentionMessage() + record << Message::Status::Attention << 0u << QByteArray() << qsizetype(1);
    // The header alone is enough to refuse, without waiting for any byte of the block. The next
    // row shows that the bound itself is still accepted.
    QTest::newRow("over the size bound, refused at once")
        << header(HandOverTag, kMaxBlockSize + 1) << Message::Status::Refused << 0u << QByteArray()
        << qsizetype(0);
    QTest::newRow("the size bound waits for its block")
        << header(HandOverTag, kMaxBlockSize) << Message::Status::NeedMore << 0u << QByteArray()
        << qsizetype(0);
    QTest::newRow("an unknown kind") << QByteArray("\x07") << Message::Status::Refused << 0u << QByteArray()
                                     << qsizetype(0);
}

void TestHandOverRecord::readMessage() {
    QFETCH(QByteArray, received);
    QFETCH(Message::Status, status);
    QFETCH(quint32, dwData);
    QFETCH(QByteArray, block);
    QFETCH(qsizetype, size);
    const Message message = HandOver::readMessage(received);
    QCOMPARE(message.status, status);
    QCOMPARE(message.dwData, dwData);
    QCOMPARE(message.block, block);
    QCOMPARE(message.size, size);
}

void TestHandOverRecord::answer() {
    QCOMPARE(answerMessage(kAnswerDone), QByteArray("\x01\0\0\0", 4));
    QCOMPARE(answerOf(QByteArray("\x01\0\0\0", 4)), 1);
    // The lowest byte comes first, so a 1 in the fourth byte is worth 1 << 24 = 16777216. The -2
    // below shows that the sign survives the round trip.
    QCOMPARE(answerOf(QByteArray("\0\0\0\x01", 4)), 1 << 24);
    QCOMPARE(answerOf(answerMessage(-2)), -2);
}

void TestHandOverRecord::readReply_data() {
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<Reply::Status>("status");
    QTest::addColumn<qint32>("answer");
    QTest::addColumn<qsizetype>("size");

    const QByteArray done = acknowledgementMessage() + answerMessage(kAnswerDone);
    QCOMPARE(acknowledgementMessage(), QByteArray("\x03"));
    QTest::newRow("nothing yet") << QByteArray() << Reply::Status::NeedMore << kAnswerFailed << qsizetype(0);
    // The acknowledgement is not used up by itself: size stays 0, so the same byte must be read
    // again together with the answer. Until then the answer reads as kAnswerFailed.
    QTest::newRow("taken, not answered yet")
        << acknowledgementMessage() << Reply::Status::Acknowledged << kAnswerFailed << qsizetype(0);
    // Four bytes are the acknowledgement and three of the answer's four.
    QTest::newRow("the answer cut short")
        << done.left(4) << Reply::Status::Acknowledged << kAnswerFailed << qsizetype(0);
    QTest::newRow("taken and done") << done << Reply::Status::Answered << kAnswerDone << qsizetype(5);
    // The status only says that an answer arrived; whether the hand-over worked is in the answer.
    QTest::newRow("taken and failed") << acknowledgementMessage() + answerMessage(kAnswerFailed)
                                      << Reply::Status::Answered << kAnswerFailed << qsizetype(5);
    // Ten bytes are there, but one reply is 1 + 4 = 5 of them.
    QTest::newRow("the next reply stays")
        << done + done << Reply::Status::Answered << kAnswerDone << qsizetype(5);
    // The first byte is \x01 and not the acknowledgement's \x03, so the reply is refused.
    QTest::newRow("an answer without acknowledgement")
        << answerMessage(kAnswerDone) << Reply::Status::Refused << kAnswerFailed << qsizetype(0);
}

void TestHandOverRecord::readReply() {
    QFETCH(QByteArray, received);
    QFETCH(Reply::Status, status);
    QFETCH(qint32, answer);
    QFETCH(qsizetype, size);
    const Reply reply = HandOver::readReply(received);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.answer, answer);
    QCOMPARE(reply.size, size);
}

QTEST_GUILESS_MAIN(TestHandOverRecord)
#include "tst_handoverrecord.moc"
