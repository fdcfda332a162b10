/*
 * Sets the look of the windows: their font, labels widened to their captions, fixed placement,
 * centring and picture buttons, each a free function applied to widgets the windows have already
 * built.
 */
#include "WindowLook.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QScreen>
#include <QToolButton>
#include <QWidget>

namespace nerit {

QFont WindowFont(int pixelHeight)
{
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("DejaVu Sans"), QStringLiteral("Sans Serif")});
    font.setPixelSize(pixelHeight);
    // The stand-ins run wider than the original at the same height; narrowed, the captions
    // fit the places the windows give them.
    const QString used = QFontInfo(font).family();
    // QFontInfo names the family the font actually matched; the font is narrowed only when that
    // family is neither of the first two listed.
    const bool original = used == QLatin1String("MS Sans Serif") ||
                          used == QLatin1String("Microsoft Sans Serif");
    if (!original)
        font.setStretch(QFont::SemiCondensed);
    return font;
}

void GrowLabelsToText(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>()) {
        // Labels only grow: picture labels and labels already wide enough are left alone, and the
        // height never changes.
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
    // The available geometry leaves out panels and docks; with no screen known, the window stays
    // where it is.
    QRect frame(QPoint(), window->size());
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

QToolButton *PictureButton(QWidget *parent, const QString &caption, const QString &themeIcon,
                           QStyle::StandardPixmap fallback, Qt::ToolButtonStyle style)
{
    auto *button = new QToolButton(parent);
    button->setText(caption);
    button->setAccessibleName(caption);
    // Uses the theme icon when the theme has one, otherwise the style's standard pixmap; the
    // accessible name keeps the caption announced when only the icon shows.
    button->setIcon(QIcon::fromTheme(themeIcon, QApplication::style()->standardIcon(fallback)));
    button->setIconSize(QSize(24, 24));
    button->setToolButtonStyle(style);
    button->setAutoRaise(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

} // namespace nerit
