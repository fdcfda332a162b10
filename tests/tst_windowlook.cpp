#include "WindowLook.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QToolButton>

namespace {

const QString Pictures = QStringLiteral(NERIT_SOURCE_DIR "/src/app/resources/");

const char *const PictureFiles[] = {
    "logo.png",           "vastrel-nerit.png", "pictures/refresh.png", "pictures/config.png",
    "pictures/rs232.png", "pictures/exit.png", "pictures/setup.png",   "pictures/web.png",
    "pictures/cancel.png"};

// Image plugins mapped into this process (Qt keeps a plugin loaded once it was asked).
QStringList ImagePluginsLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("/proc/self/maps unreadable")};
    QStringList found;
    for (const QByteArray &line : maps.readAll().split('\n'))
        if (line.contains("/imageformats/"))
            found << QString::fromLocal8Bit(line.mid(line.lastIndexOf(' ') + 1));
    found.removeDuplicates();
    return found;
}

} // namespace

// The windows' pictures are PNG files of the program's resources: they must be read and
// drawn without any image plugin being loaded, and look as the general reader shows them.
class WindowLookTest : public QObject {
    Q_OBJECT
private slots:
    // First, while nothing else in this process has read an image.
    void picturesLoadNoImagePlugin()
    {
        QVERIFY(ImagePluginsLoaded().isEmpty());
        QWidget window;
        std::vector<QToolButton *> buttons;
        for (const char *file : PictureFiles) {
            QVERIFY(!nerit::ReadPicture(Pictures + QLatin1String(file)).isNull());
            buttons.push_back(nerit::PictureButton(&window, QStringLiteral("caption"),
                                                   Pictures + QLatin1String(file),
                                                   Qt::ToolButtonTextUnderIcon));
        }
        window.show();
        for (QToolButton *button : buttons)
            QVERIFY(!button->grab().isNull()); // draws the picture
        QCOMPARE(ImagePluginsLoaded(), QStringList());
    }

    void picturesMatchTheGeneralReader_data()
    {
        QTest::addColumn<QString>("file");
        for (const char *file : PictureFiles)
            QTest::newRow(file) << Pictures + QLatin1String(file);
    }
    void picturesMatchTheGeneralReader()
    {
        QFETCH(QString, file);
        const QImage general = QPixmap::fromImage(QImage(file)).toImage();
        QVERIFY(!general.isNull());
        QCOMPARE(nerit::ReadPicture(file).toImage(), general);
    }

    void missingPictureIsNull()
    {
        QVERIFY(nerit::ReadPicture(Pictures + QStringLiteral("no-such-picture.png")).isNull());
        QVERIFY(nerit::ReadPicture(QStringLiteral(":/no-such-picture.png")).isNull());
    }
};

QTEST_MAIN(WindowLookTest)
#include "tst_windowlook.moc"
