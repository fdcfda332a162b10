#include "AccessibleWindow.h"

#include <QAccessibleWidget>
#include <QWidget>

namespace nerit {

namespace {

QAccessibleInterface *WindowFactory(const QString &className, QObject *object)
{
    // Every widget class reaches this name last; Qt's own factory has answered for the
    // controls it knows before it.
    if (className != QLatin1String("QWidget") || !object->isWidgetType())
        return nullptr;
    auto *widget = static_cast<QWidget *>(object);
    if (!widget->isWindow())
        return nullptr;
    // A window's name is its title, as the title bar shows it.
    return new QAccessibleWidget(widget, QAccessible::Window);
}

} // namespace

void UseAccessibleWindows()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(WindowFactory);
}

} // namespace nerit
