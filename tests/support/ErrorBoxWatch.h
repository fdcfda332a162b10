#pragma once

#include <QStringList>
#include <QTimer>

// Answers every error box that appears while it lives and keeps the texts it showed.
class ErrorBoxWatch {
public:
    ErrorBoxWatch();
    [[nodiscard]] const QStringList &texts() const { return texts_; }
    void clear() { texts_.clear(); }

private:
    QTimer poll_;
    QStringList texts_;
};
