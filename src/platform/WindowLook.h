#pragma once

#include <QFont>
#include <QIcon>
#include <QString>
#include <QStyle>

class QToolButton;
class QWidget;

namespace nerit {

// The windows' own font at a pixel height, with a close stand-in where it is missing.
[[nodiscard]] QFont WindowFont(int pixelHeight);

// Widens any label of the window whose caption does not fit its place.
void GrowLabelsToText(QWidget *window);

// Places a control at fixed coordinates inside its parent, named for the code.
void Place(QWidget *control, const QString &name, int left, int top, int width, int height);

// Moves a window to the middle of the screen it will appear on.
void CentreOnScreen(QWidget *window);

// A button with its picture (from the icon theme, or Qt's own) and caption.
QToolButton *PictureButton(QWidget *parent, const QString &caption, const QString &themeIcon,
                           QStyle::StandardPixmap fallback, Qt::ToolButtonStyle style);

} // namespace nerit
