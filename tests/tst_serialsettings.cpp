/*
 * Checks, with QtTest's data-driven slots, that ParseSerialSettings turns "rate,parity,data
 * bits,stop bits" text into a SerialSettings or into nothing, and that ComPortDevice maps COM
 * numbers to device paths. Each _data slot fills named columns that its paired slot reads back
 * through QFETCH and QTEST, so the column names in both must match. The toString overload lets a
 * failed comparison print either side as settings text.
 */
#include "SerialSettings.h"

#include <QTest>
#include <limits>

using namespace nerit;

using MaybeSettings = std::optional<SerialSettings>;
// Registers the optional with Qt's meta-type system, which is what lets it be a test-data column
// and be compared by QTEST.
Q_DECLARE_METATYPE(MaybeSettings)

namespace nerit {
// Readable QCOMPARE failures: "19200,e,7,2" or "nothing".
char *toString(const MaybeSettings &settings)
{
    if (!settings)
        return qstrdup("nothing");
    // Indexed by the int value of ParityMode, so the letters are right only while None, Even, Odd,
    // Mark and Space hold 0 to 4 in that order.
    const char parities[] = {'n', 'e', 'o', 'm', 's'};
    // QTest takes ownership of the returned string and frees it with delete[], which is why
    // qstrdup is used rather than a temporary buffer.
    return qstrdup(QByteArray::number(settings->BaudRate) + ',' + parities[int(settings->Parity)] +
                   ',' + QByteArray::number(settings->DataBits) + ',' +
                   QByteArray::number(settings->StopBits));
}
} // namespace nerit

class SerialSettingsTest : public QObject {
    Q_OBJECT
private slots:
    void settingsText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<MaybeSettings>("settings");
        // Builds an expected result from its four fields in the struct's order (rate, parity, data
        // bits, stop bits), so each row reads like the text it parses.
        const auto read = [](int rate, ParityMode parity, int dataBits, int stopBits) {
            return MaybeSettings(SerialSettings{rate, parity, dataBits, stopBits});
        };
        // The empty optional: the expected result for every row the parser must refuse.
        const MaybeSettings nothing;

        QTest::newRow("the window's default")
            << QByteArray("9600,n,8,1") << read(9600, ParityMode::None, 8, 1);
        QTest::newRow("even, 7 bits, 2 stops")
            << QByteArray("19200,e,7,2") << read(19200, ParityMode::Even, 7, 2);
        QTest::newRow("odd") << QByteArray("115200,o,8,1") << read(115200, ParityMode::Odd, 8, 1);
        QTest::newRow("mark") << QByteArray("1200,m,6,1") << read(1200, ParityMode::Mark, 6, 1);
        QTest::newRow("space, 5 bits")
            << QByteArray("300,s,5,2") << read(300, ParityMode::Space, 5, 2);
        QTest::newRow("upper-case parity")
            << QByteArray("9600,E,8,1") << read(9600, ParityMode::Even, 8, 1);
        QTest::newRow("blanks around fields")
            << QByteArray(" 9600 , n ,8, 1 ") << read(9600, ParityMode::None, 8, 1);
        QTest::newRow("lowest rate") << QByteArray("50,n,8,1") << read(50, ParityMode::None, 8, 1);
        QTest::newRow("highest rate")
            << QByteArray("4000000,n,8,1") << read(4000000, ParityMode::None, 8, 1);
        // Rates outside the standard table: the line says whether it can run at them.
        QTest::newRow("MIDI rate")
            << QByteArray("31250,n,8,1") << read(31250, ParityMode::None, 8, 1);
        QTest::newRow("DMX rate") << QByteArray("250000,n,8,2")
                                  << read(250000, ParityMode::None, 8, 2);

        // Refused rows pin down the accepted shape: exactly four fields, a positive unsigned rate
        // that fits an int, one known parity letter, 5 to 8 data bits, and 1 or 2 stop bits.
        QTest::newRow("empty") << QByteArray() << nothing;
        QTest::newRow("rate alone") << QByteArray("9600") << nothing;
        QTest::newRow("three fields") << QByteArray("9600,n,8") << nothing;
        QTest::newRow("trailing comma") << QByteArray("9600,n,8,1,") << nothing;
        QTest::newRow("rate zero") << QByteArray("0,n,8,1") << nothing;
        QTest::newRow("rate with a sign") << QByteArray("+9600,n,8,1") << nothing;
        QTest::newRow("rate with a blank inside") << QByteArray("96 00,n,8,1") << nothing;
        QTest::newRow("rate beyond int") << QByteArray("99999999999,n,8,1") << nothing;
        QTest::newRow("rate in words") << QByteArray("fast,n,8,1") << nothing;
        QTest::newRow("parity unknown") << QByteArray("9600,x,8,1") << nothing;
        QTest::newRow("parity spelt out") << QByteArray("9600,none,8,1") << nothing;
        QTest::newRow("parity missing") << QByteArray("9600,,8,1") << nothing;
        QTest::newRow("4 data bits") << QByteArray("9600,n,4,1") << nothing;
        QTest::newRow("9 data bits") << QByteArray("9600,n,9,1") << nothing;
        QTest::newRow("no stop bit") << QByteArray("9600,n,8,0") << nothing;
        QTest::newRow("one and a half stop bits") << QByteArray("9600,n,8,1.5") << nothing;
        QTest::newRow("3 stop bits") << QByteArray("9600,n,8,3") << nothing;
    }
    void settingsText()
    {
        QFETCH(QByteArray, text);
        // Hands the parser the bytes with their explicit size, so it never depends on a
        // terminating zero.
        QTEST(ParseSerialSettings(std::string_view(text.constData(), text.size())), "settings");
    }

    void comPortDevice_data()
    {
        QTest::addColumn<int>("portNumber");
        QTest::addColumn<QString>("device");
        // Each run of 32 COM numbers names one device family, counted from zero: 1 to 32 give
        // ttyS, 33 to 64 ttyUSB, 65 to 96 ttyACM. For example, COM33 is (33 - 1) - 32 = 0, so
        // ttyUSB0.
        QTest::newRow("COM1") << 1 << "/dev/ttyS0";
        QTest::newRow("COM32") << 32 << "/dev/ttyS31";
        QTest::newRow("COM33") << 33 << "/dev/ttyUSB0";
        QTest::newRow("COM64") << 64 << "/dev/ttyUSB31";
        QTest::newRow("COM65") << 65 << "/dev/ttyACM0";
        QTest::newRow("COM96") << 96 << "/dev/ttyACM31";
        // Any number outside 1 to 96 gives an empty path, including the lowest int.
        QTest::newRow("COM0") << 0 << "";
        QTest::newRow("COM97") << 97 << "";
        QTest::newRow("negative") << -1 << "";
        QTest::newRow("lowest int") << std::numeric_limits<int>::min() << "";
    }
    void comPortDevice()
    {
        QFETCH(int, portNumber);
        QTEST(ComPortDevice(portNumber), "device");
    }
};

QTEST_GUILESS_MAIN(SerialSettingsTest)
#include "tst_serialsettings.moc"
