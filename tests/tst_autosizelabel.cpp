#include "AutoSizeLabel.h"

#include <QApplication>
#include <QImage>
#include <QTest>

// The label lays out its caption on its own; what it shows and the size it takes must be
// those of a plain QLabel with the same text, font and colours.
class AutoSizeLabelTest : public QObject {
    Q_OBJECT
private slots:
    void looksLikeAPlainLabel_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("windowFont"); // the list window's bold italic 16 px
        QTest::addColumn<int>("alignment");
        const int left = Qt::AlignLeft | Qt::AlignVCenter;
        QTest::newRow("count") << "0 Devices Detected" << true << left;
        QTest::newRow("large count") << "10000 Devices Detected" << true << left;
        QTest::newRow("default font") << "4 Devices Detected" << false << left;
        QTest::newRow("centred") << "12 Devices Detected" << true
                                 << int(Qt::AlignHCenter | Qt::AlignVCenter);
        QTest::newRow("bottom right")
            << "12 Devices Detected" << true << int(Qt::AlignRight | Qt::AlignBottom);
        QTest::newRow("top") << "12 Devices Detected" << false << int(Qt::AlignTop);
        QTest::newRow("looks like markup") << "<b>3</b> Devices" << true << left;
        QTest::newRow("ampersand") << "A & B" << false << left;
        QTest::newRow("two lines") << "one\ntwo" << false << left;
        QTest::newRow("empty") << "" << true << left;
    }
    void looksLikeAPlainLabel()
    {
        QFETCH(QString, caption);
        QFETCH(bool, windowFont);
        QFETCH(int, alignment);
        QWidget window;
        window.resize(300, 120);
        nerit::AutoSizeLabel ours(&window);
        QLabel plain(&window);
        for (QLabel *label : {static_cast<QLabel *>(&ours), &plain}) {
            if (windowFont) {
                QFont font = label->font();
                font.setPixelSize(16);
                font.setBold(true);
                font.setItalic(true);
                label->setFont(font);
            }
            label->setAlignment(Qt::Alignment(alignment));
        }
        ours.SetCaption(caption);
        plain.setText(caption);
        QCoreApplication::processEvents(); // the caption's own resize
        QCOMPARE(ours.sizeHint(), plain.sizeHint());
        QCOMPARE(ours.minimumSizeHint(), plain.minimumSizeHint());
        // Drawn in a box larger than the text, so the alignment shows.
        const QSize box = plain.sizeHint() + QSize(40, 20);
        ours.resize(box);
        plain.resize(box);
        ours.move(0, 0);
        plain.move(0, box.height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(ours.grab().toImage(), plain.grab().toImage());
    }

    // The size follows the caption once the event loop has had its turn.
    void sizeFollowsTheCaption()
    {
        nerit::AutoSizeLabel label;
        label.SetCaption(QStringLiteral("1 Devices Detected"));
        QTRY_COMPARE(label.size(), label.sizeHint());
        const int narrow = label.width();
        label.SetCaption(QStringLiteral("10000 Devices Detected"));
        QTRY_VERIFY(label.width() > narrow);
        QCOMPARE(label.size(), QLabel(label.text()).sizeHint());
    }
};

QTEST_MAIN(AutoSizeLabelTest)
#include "tst_autosizelabel.moc"
