#include "AddressEdit.h"

#include <QTest>

using nerit::AddressEdit;

// The address edit keeps every place where it is: the groups are read at fixed places.
class AddressEditTest : public QObject {
    Q_OBJECT
private slots:
    void placesSurviveWritingAndReading_data()
    {
        QTest::addColumn<QString>("places");
        QTest::addColumn<QString>("shown");
        QTest::newRow("short groups") << "1921681  5  "
                                      << "192.168.1  .5  ";
        QTest::newRow("blank group") << "192168   5  "
                                     << "192.168.   .5  ";
        QTest::newRow("blank before a digit") << " 55  0  0  0"
                                              << " 55.  0.  0.  0";
        QTest::newRow("all blank") << "            "
                                   << "   .   .   .   ";
        QTest::newRow("short text fills from the left") << "10 0"
                                                        << "10 .0  .   .   ";
    }
    void placesSurviveWritingAndReading()
    {
        QFETCH(QString, places);
        QFETCH(QString, shown);
        AddressEdit edit;
        edit.SetAddressText(places);
        QCOMPARE(edit.displayText(), shown);
        QCOMPARE(edit.AddressText(), places.leftJustified(12, QLatin1Char(' ')));
        // What was written is the text to begin from: there is nothing to undo.
        QTest::keyClick(&edit, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(edit.displayText(), shown);
    }

    void typingOverwritesAndClearingLeavesABlank_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("cursor");   // a position in the shown text, dots included
        QTest::addColumn<QString>("keys"); // digits typed; "D" Delete, "B" Backspace
        QTest::addColumn<QString>("places");
        QTest::newRow("type over a place") << "1921681  5  " << 8 << "20"
                                           << "19216820 5  ";
        QTest::newRow("delete clears one place") << "2550  0  0  " << 0 << "D"
                                                 << " 550  0  0  ";
        QTest::newRow("backspace clears one place") << "1921681  5  " << 2 << "B"
                                                    << "1 21681  5  ";
        QTest::newRow("letters are refused") << "1921681  5  " << 0 << "a"
                                             << "1921681  5  ";
    }
    void typingOverwritesAndClearingLeavesABlank()
    {
        QFETCH(QString, start);
        QFETCH(int, cursor);
        QFETCH(QString, keys);
        AddressEdit edit;
        edit.show();
        edit.SetAddressText(start);
        edit.setCursorPosition(cursor);
        for (QChar key : keys) {
            if (key == QLatin1Char('D'))
                QTest::keyClick(&edit, Qt::Key_Delete);
            else if (key == QLatin1Char('B'))
                QTest::keyClick(&edit, Qt::Key_Backspace);
            else
                QTest::keyClick(&edit, key.toLatin1());
        }
        QTEST(edit.AddressText(), "places");
    }
};

QTEST_MAIN(AddressEditTest)
#include "tst_addressedit.moc"
