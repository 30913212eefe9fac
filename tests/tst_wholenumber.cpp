/*
 * Checks three conversions of text to numbers: parseWholeNumber(), the throwing toWholeNumber()
 * and parseDecimalDigits(). Each method ending in _data fills a table, and Qt Test runs the method
 * of the same name without that ending once per row, which fetches the columns and compares. A
 * refusal is expected as an empty optional, except from toWholeNumber(), which has to throw a
 * GatewayError.
 */
#include "base/gatewayerror.h"
#include "base/wholenumber.h"

#include <QTest>

#include <limits>

class TestWholeNumber final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void accepts_data();
    void accepts();
    void refuses_data();
    void refuses();
    void failureMessageNamesTheText();
    void decimalDigits_data();
    void decimalDigits();
};

void TestWholeNumber::accepts_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint32>("value");
    QTest::newRow("plain") << QByteArray("115200") << 115200;
    QTest::newRow("leading blanks") << QByteArray("   42") << 42;
    QTest::newRow("plus") << QByteArray("+7") << 7;
    QTest::newRow("minus") << QByteArray("-1") << -1;
    QTest::newRow("leading zeros") << QByteArray("0008") << 8;
    QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would work in a wider type.
    QTest::newRow("smallest") << QByteArray("-2147483648") << qint32(-2147483647 - 1);
    QTest::newRow("dollar") << QByteArray("$1F") << 31;
    QTest::newRow("x") << QByteArray("x10") << 16;
    QTest::newRow("X") << QByteArray("Xff") << 255;
    QTest::newRow("0x") << QByteArray("0x7FFFFFFF") << 2147483647;
    QTest::newRow("0X") << QByteArray("0Xa") << 10;
    // Hexadecimal gives the 32 bits themselves, so $FFFFFFFF is -1, whereas the decimal 2147483648
    // is refused below.
    QTest::newRow("hex wraps to negative") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("hex sign bit") << QByteArray("0x80000000") << qint32(-2147483647 - 1);
    QTest::newRow("blank then hex") << QByteArray(" $10") << 16;
}

void TestWholeNumber::accepts() {
    QFETCH(QByteArray, text);
    QFETCH(qint32, value);
    QCOMPARE(parseWholeNumber(text), std::optional<qint32>(value));
}

void TestWholeNumber::refuses_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("blanks only") << QByteArray("   ");
    // Blanks are accepted before a number but not after it.
    QTest::newRow("trailing blank") << QByteArray("12 ");
    QTest::newRow("trailing text") << QByteArray("12a");
    QTest::newRow("sign alone") << QByteArray("-");
    QTest::newRow("sign then blank") << QByteArray("- 1");
    QTest::newRow("two signs") << QByteArray("+-1");
    QTest::newRow("above range") << QByteArray("2147483648");
    QTest::newRow("below range") << QByteArray("-2147483649");
    // Twenty nines exceed even 64 bits, so this row also catches a sum that wraps before its range
    // is checked.
    QTest::newRow("far above range") << QByteArray("99999999999999999999");
    QTest::newRow("prefix alone") << QByteArray("$");
    QTest::newRow("0x alone") << QByteArray("0x");
    // This is 2 to the power 32, whose low 32 bits are all zero; cutting it down would yield 0
    // instead of a refusal.
    QTest::newRow("nine hex digits") << QByteArray("$100000000");
    QTest::newRow("bad hex digit") << QByteArray("0x1G");
    QTest::newRow("signed hex") << QByteArray("-$10");
    QTest::newRow("tab before") << QByteArray("\t5");
    QTest::newRow("decimal point") << QByteArray("1.5");
}

void TestWholeNumber::refuses() {
    QFETCH(QByteArray, text);
    QCOMPARE(parseWholeNumber(text), std::nullopt);
}

void TestWholeNumber::failureMessageNamesTheText() {
    try {
        toWholeNumber("12 ");
        // Reached only when the call above throws nothing; without it a missing exception would
        // pass the test.
        QFAIL("no error");
    } catch (const GatewayError &error) {
        QCOMPARE(error.message(), QStringLiteral("'12 ' is not a valid integer value"));
    }
}

void TestWholeNumber::decimalDigits_data() {
    QTest::addColumn<QByteArray>("digits");
    QTest::addColumn<quint64>("limit");
    QTest::addColumn<std::optional<quint64>>("value");
    QTest::newRow("at the limit") << QByteArray("65535") << quint64(65535) << std::optional<quint64>(65535);
    QTest::newRow("above the limit") << QByteArray("65536") << quint64(65535) << std::optional<quint64>();
    QTest::newRow("largest of 64 bits")
        << QByteArray("18446744073709551615") << std::numeric_limits<quint64>::max()
        << std::optional<quint64>(std::numeric_limits<quint64>::max());
    // One more than the largest value, which would wrap to 0 in unsigned arithmetic.
    QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551616")
                                    << std::numeric_limits<quint64>::max() << std::optional<quint64>();
    // The digit 7 is larger than the whole limit 3, so an overflow check that subtracts the digit
    // from the limit would wrap and let 57 through.
    QTest::newRow("digit above a small limit") << QByteArray("57") << quint64(3) << std::optional<quint64>();
    // The limit itself is allowed, even when it is 0.
    QTest::newRow("zero limit") << QByteArray("0") << quint64(0) << std::optional<quint64>(0);
    QTest::newRow("sign") << QByteArray("+1") << quint64(9) << std::optional<quint64>();
    QTest::newRow("empty") << QByteArray() << quint64(9) << std::optional<quint64>();
}

void TestWholeNumber::decimalDigits() {
    QFETCH(QByteArray, digits);
    QFETCH(quint64, limit);
    QFETCH(std::optional<quint64>, value);
    QCOMPARE(parseDecimalDigits(digits, limit), value);
}

// Supplies main() with a core application, as nothing here needs a display.
QTEST_GUILESS_MAIN(TestWholeNumber)
#include "tst_wholenumber.moc"
