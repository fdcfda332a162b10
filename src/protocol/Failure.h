#pragma once

#include <QString>
#include <exception>

namespace nerit {

// Every failure the user is told about: the message is the text the error box shows.
class Failure : public std::exception {
public:
    explicit Failure(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    [[nodiscard]] const QString &message() const noexcept { return message_; }
    [[nodiscard]] const char *what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

} // namespace nerit
