#include "Announcer.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QPointer>
#include <QWidget>
#include <deque>

namespace nerit {

namespace {

// A notification with the text as its name. Each announcement is an object of its own: a
// reader caches what it has read of an object, and may still be reading the one before.
class Notice : public QAccessibleObject {
public:
    Notice(QObject *holder, QWidget *window, QString text)
        : QAccessibleObject(holder), window_(window), text_(std::move(text))
    {
    }

    [[nodiscard]] QAccessibleInterface *parent() const override
    {
        return window_ != nullptr ? QAccessible::queryAccessibleInterface(window_) : nullptr;
    }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] QAccessibleInterface *child(int) const override { return nullptr; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? text_ : QString();
    }
    [[nodiscard]] QAccessible::Role role() const override { return QAccessible::Notification; }
    [[nodiscard]] QAccessible::State state() const override { return {}; }

private:
    QPointer<QWidget> window_;
    QString text_;
};

// The last few notices stay readable a while; older ones go.
constexpr std::size_t NoticesKept = 8;
std::deque<QPointer<QObject>> notices;

} // namespace

void Announce(QWidget *from, const QString &text)
{
    if (from == nullptr || text.isEmpty() || !QAccessible::isActive())
        return;
    QWidget *window = from->window();
    auto *holder = new QObject(window);
    holder->setObjectName(QStringLiteral("Notice"));
    auto *notice = new Notice(holder, window, text);
    QAccessible::registerAccessibleInterface(notice);
    notices.emplace_back(holder);
    while (notices.size() > NoticesKept) {
        delete notices.front().data();
        notices.pop_front();
    }
    QAccessibleEvent shown(notice, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace nerit
