#pragma once

#include <QString>
#include <stdexcept>

namespace nerit::cli {

// A command line that cannot be carried out as written; nothing has been sent.
class UsageError : public std::runtime_error {
public:
    explicit UsageError(const QString &message)
        : std::runtime_error(message.toStdString()), message_(message)
    {
    }
    [[nodiscard]] const QString &message() const { return message_; }

private:
    QString message_;
};

} // namespace nerit::cli
