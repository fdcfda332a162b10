/*
 * Checks the text helpers that read integers, IPv4 groups and MAC pairs from fixed-width text, add
 * a full stop to messages, and convert between dotted addresses and twelve padded places. Each
 * test pairs a _data table with a slot that fetches one row and compares one outcome string.
 * Readers run through Outcome, so a read value and a thrown Failure land in the same column, and a
 * failure row shows the exact message the program shows.
 */
#include "Failure.h"
#include "Texts.h"

#include <QTest>

using namespace nerit;

namespace {
// Runs a reader; gives its value as text, or the failure's message after "error: ".
template <typename Read>
QString Outcome(Read read)
{
    // QString::number needs a numeric result, so this Outcome only serves readers that return
    // integers.
    try {
        return QString::number(read());
    } catch (const Failure &failure) {
        // Only Failure is caught; any other exception leaves the slot and fails the test run.
        return QStringLiteral("error: ") + failure.message();
    }
}
} // namespace

class TextsTest : public QObject {
    Q_OBJECT
private slots:
    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("digit") << "1" << "1";
        QTest::newRow("blank before") << " 2" << "2";
        QTest::newRow("signs") << "-7" << "-7";
        QTest::newRow("plus") << "+3" << "3";
        // StrToInt accepts a leading blank and a sign but no trailing blank, and it does not trim.
        // Its range is a 32-bit int: 2147483648 is refused, while -2147483648 reads.
        QTest::newRow("letters") << "abc" << "error: 'abc' is not a valid integer value";
        QTest::newRow("empty") << "" << "error: '' is not a valid integer value";
        QTest::newRow("blank after") << "2 " << "error: '2 ' is not a valid integer value";
        QTest::newRow("too large") << "2147483648"
                                   << "error: '2147483648' is not a valid integer value";
        QTest::newRow("lowest") << "-2147483648" << "-2147483648";
    }
    void strToInt()
    {
        QFETCH(QString, text);
        QTEST(Outcome([&] { return StrToInt(text); }), "outcome");
    }

    void fullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Cannot allocate socket" << "Cannot allocate socket.";
        QTest::newRow("already a stop") << "Cannot allocate socket." << "Cannot allocate socket.";
        // A closing quote or an exclamation mark counts as an ending and is left alone; a letter
        // or digit gets a stop, and an empty message stays empty.
        QTest::newRow("quote sorts before the stop") << "'abc'" << "'abc'";
        QTest::newRow("exclamation") << "Done!" << "Done!";
        QTest::newRow("digit") << "error 5" << "error 5.";
        QTest::newRow("empty") << "" << "";
    }
    void fullStop()
    {
        QFETCH(QString, message);
        QTEST(WithFullStop(message), "shown");
    }

    void group_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("group");
        QTest::addColumn<QString>("outcome");
        // Each group takes three places, so in "192168  1  5" group 2 is "  1", which reads as 1.
        // Group 3 of "192168" lies past the end of the text and reads as empty.
        QTest::newRow("full group") << "192168  1  5" << 0 << "192";
        QTest::newRow("blanks before the digit") << "192168  1  5" << 2 << "1";
        QTest::newRow("digit moved in its group") << "192168 1   5" << 2 << "1";
        QTest::newRow("first place cleared") << " 55  0  0  0" << 0 << "55";
        QTest::newRow("blank group") << "192168     5" << 2
                                     << "error: '' is not a valid integer value";
        QTest::newRow("beyond the text") << "192168" << 3
                                         << "error: '' is not a valid integer value";
        QTest::newRow("blank inside") << "1 2" << 0 << "error: '1 2' is not a valid integer value";
        // The third argument to ReadGroup is the field name that appears in the above-255 message.
        QTest::newRow("above 255") << "300  0  0  1" << 0
                                   << "error: '300' in the IP Address is above 255; each group "
                                      "holds 0 to 255";
        QTest::newRow("leading zeros") << "010000000001" << 3 << "1";
    }
    void group()
    {
        QFETCH(QString, text);
        QFETCH(int, group);
        QTEST(Outcome([&] { return ReadGroup(text, group, QStringLiteral("IP Address")); }),
              "outcome");
    }

    void pair_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pair");
        QTest::addColumn<QString>("outcome");
        // Pairs sit three characters apart: pair 5 of "...-5F" is 0x5F = 95, pair 1 "1b" is 27,
        // and pair 2 "2c" is 44. The '0x' in the error rows shows that the pair is prefixed before
        // it is read, so a missing pair reads as "0x".
        QTest::newRow("upper case") << "00-11-22-33-44-5F" << 5 << "95";
        QTest::newRow("lower case") << "0a-1b-2c-3d-4e-5f" << 1 << "27";
        QTest::newRow("colons read the same") << "0a:1b:2c:3d:4e:5f" << 2 << "44";
        QTest::newRow("16 characters: last pair one digit") << "00-11-22-33-44-5" << 5 << "5";
        QTest::newRow("15 characters: sixth pair missing")
            << "00-11-22-33-44-" << 5 << "error: '0x' is not a valid integer value";
        QTest::newRow("blank is not removed") << "00-11- 2-33-44-55" << 2
                                              << "error: '0x 2' is not a valid integer value";
        QTest::newRow("not hexadecimal") << "0g-11-22-33-44-55" << 0
                                         << "error: '0x0g' is not a valid integer value";
    }
    void pair()
    {
        QFETCH(QString, text);
        QFETCH(int, pair);
        QTEST(Outcome([&] { return ReadPair(text, pair); }), "outcome");
    }

    void addressTextOfCell_data()
    {
        QTest::addColumn<QString>("cell");
        QTest::addColumn<QString>("places");
        QTest::newRow("short groups") << "192.168.1.5" << "1921681  5  ";
        QTest::newRow("one digit groups") << "10.0.0.1" << "10 0  0  1  ";
        QTest::newRow("mask") << "255.0.0.0" << "2550  0  0  ";
    }
    void addressTextOfCell()
    {
        QFETCH(QString, cell);
        QFETCH(QString, places);
        QCOMPARE(AddressTextOfCell(cell), places);
        QCOMPARE(PadRight(QStringLiteral("1"), 3), QStringLiteral("1  "));
        QCOMPARE(PadRight(QStringLiteral("1234"), 3), QStringLiteral("1234"));
    }

    void pageAddress_data()
    {
        QTest::addColumn<QString>("places");
        QTest::addColumn<QString>("address");
        // PageAddress is the inverse: it drops the blanks in each group and joins the groups with
        // dots. A blank group stays empty between dots, and leading zeros are kept as typed.
        QTest::newRow("padded groups") << "192168  1  5  " << "192.168.1.5";
        QTest::newRow("blank group kept empty") << "192168     5  " << "192.168..5";
        QTest::newRow("digits as typed") << "010000000001" << "010.000.000.001";
        QTest::newRow("blanks at both ends") << " 1  2 3    4" << "1.2.3.4";
    }
    void pageAddress()
    {
        QFETCH(QString, places);
        QTEST(PageAddress(places), "address");
    }
};

QTEST_GUILESS_MAIN(TextsTest)
#include "tst_texts.moc"
