#include "WindowLook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QIconEngine>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QToolButton>
#include <QWidget>

namespace nerit {

namespace {

class LazyPictureEngine : public QIconEngine {
public:
    explicit LazyPictureEngine(const QString &path) : path_(path) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        Loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return Loaded().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return Loaded().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Loaded().availableSizes(mode, state);
    }
    QIconEngine *clone() const override { return new LazyPictureEngine(path_); }
    QString key() const override { return QStringLiteral("nerit-lazy-picture"); }

private:
    const QIcon &Loaded()
    {
        if (icon_.isNull())
            icon_.addPixmap(ReadPicture(path_));
        return icon_;
    }

    QString path_;
    QIcon icon_;
};

} // namespace

QPixmap ReadPicture(const QString &path)
{
    // Left to guess, a reader loads every image plugin installed (and the libraries they
    // use) to ask each whether it reads the file; ours are all PNG, which the toolkit reads.
    QImageReader reader(path, QByteArrayLiteral("png"));
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

QIcon Picture(const QString &path)
{
    return QIcon(new LazyPictureEngine(path));
}

QFont WindowFont(int pixelHeight)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(pixelHeight);
    // The stand-ins run wider than the original at the same height; narrowed, the captions
    // fit the places the windows give them. Which family the system gives does not change
    // while the program runs, so it is matched once, not for every control.
    static const bool original = [&font] {
        const QString used = QFontInfo(font).family();
        return used == QLatin1String("MS Sans Serif") ||
               used == QLatin1String("Microsoft Sans Serif");
    }();
    if (!original)
        font.setStretch(QFont::SemiCondensed);
    return font;
}

void GrowLabelsToText(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        if (label->pixmap().isNull() && label->sizeHint().width() > label->width())
            label->resize(label->sizeHint().width(), label->height());
    }
}

void Place(QWidget *control, const QString &name, int left, int top, int width, int height)
{
    // The name is for the code only: a screen reader announces what the window shows.
    control->setObjectName(name);
    control->setGeometry(left, top, width, height);
}

void CentreOnScreen(QWidget *window)
{
    const QScreen *screen = window->screen();
    if (screen == nullptr)
        return;
    QRect frame(QPoint(), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

QToolButton *PictureButton(QWidget *parent, const QString &caption, const QString &picture,
                           Qt::ToolButtonStyle style)
{
    auto *button = new QToolButton(parent);
    button->setText(caption);
    button->setAccessibleName(caption);
    // Our own picture from the resources: no icon theme or style is searched.
    button->setIcon(Picture(picture));
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(style);
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace nerit
