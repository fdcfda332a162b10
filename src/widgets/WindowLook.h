#pragma once

#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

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

// A PNG picture of the program's resources, read by the toolkit's own PNG reader: no image
// plugin is searched for or loaded to guess its format. Null when it cannot be read.
[[nodiscard]] QPixmap ReadPicture(const QString &path);

// A picture of the program's resources, read from its file the first time it is drawn:
// nothing is read for a picture that is never shown, nor before the window is drawn.
[[nodiscard]] QIcon Picture(const QString &path);

// A button with its picture (a file of the program's resources) and caption.
QToolButton *PictureButton(QWidget *parent, const QString &caption, const QString &picture,
                           Qt::ToolButtonStyle style);

} // namespace nerit
