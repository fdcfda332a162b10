#include "AccessibleLineEdit.h"
#include "AddressEdit.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <memory>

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

    // A screen reader reads the edit's text and moves by its caret offsets: both must be the
    // shown text, or moving the caret speaks another character than the one under it.
    void screenReaderReadsTheCharacterUnderTheCaret_data()
    {
        QTest::addColumn<QString>("places");
        QTest::addColumn<int>("rights"); // Right presses after Home
        QTest::addColumn<int>("caret");  // where they leave the caret in the shown text
        QTest::addColumn<QString>("heard");
        // Right steps over the dots: after Home, the caret stands at 1 2 4 5 6 8 9 10 12 ...
        QTest::newRow("blank place of a short group") << "1920  2  11 " << 4 << 5 << " ";
        QTest::newRow("digit after blanks") << "1920  2  11 " << 6 << 8 << "2";
        QTest::newRow("eight steps") << "1920  2  11 " << 8 << 10 << " ";
        QTest::newRow("last place") << "1920  2  11 " << 11 << 14 << " ";
        QTest::newRow("digit after a blank group") << "255255255  0" << 11 << 14 << "0";
    }
    void screenReaderReadsTheCharacterUnderTheCaret()
    {
        QFETCH(QString, places);
        QFETCH(int, rights);
        AddressEdit edit;
        edit.show();
        edit.SetAddressText(places);
        QTest::keyClick(&edit, Qt::Key_Home);
        for (int i = 0; i < rights; ++i)
            QTest::keyClick(&edit, Qt::Key_Right);

        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&edit);
        QVERIFY(accessible != nullptr);
        QAccessibleTextInterface *text = accessible->textInterface();
        QVERIFY(text != nullptr);
        QCOMPARE(accessible->text(QAccessible::Value), edit.displayText());
        QCOMPARE(text->text(0, text->characterCount()), edit.displayText());
        QFETCH(int, caret);
        QCOMPARE(text->cursorPosition(), caret);
        int start = -1;
        int end = -1;
        QTEST(text->textAtOffset(caret, QAccessible::CharBoundary, &start, &end), "heard");
        QCOMPARE(start, caret);
        QCOMPARE(end, caret + 1);
    }

    // Every offset of an edit's text lies in one attribute run that covers the whole text: a
    // screen reader that gathers the text run by run then reads all of it.
    void attributeRunsCoverTheText_data()
    {
        QTest::addColumn<bool>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("address") << true << "192  0  2 11";
        QTest::newRow("one character") << false << "1";
        QTest::newRow("serial settings") << false << "9600,n,8,1";
    }
    void attributeRunsCoverTheText()
    {
        QFETCH(bool, address);
        QFETCH(QString, text);
        nerit::UseAccessibleLineEdits();
        std::unique_ptr<QLineEdit> edit;
        if (address) {
            auto addressEdit = std::make_unique<AddressEdit>();
            addressEdit->SetAddressText(text);
            edit = std::move(addressEdit);
        } else {
            edit = std::make_unique<QLineEdit>(text);
        }
        QAccessibleTextInterface *read =
            QAccessible::queryAccessibleInterface(edit.get())->textInterface();
        QVERIFY(read != nullptr);
        const int count = read->characterCount();
        QCOMPARE(count, edit->displayText().size());
        for (int offset = 0; offset <= count; ++offset) {
            int start = -1;
            int end = -1;
            read->attributes(offset, &start, &end);
            QCOMPARE(start, 0);
            QCOMPARE(end, count);
        }
    }
};

QTEST_MAIN(AddressEditTest)
#include "tst_addressedit.moc"
