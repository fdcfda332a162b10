#pragma once

// The session's record in a file, and the time texts it and the console's screen show.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

namespace nerit::cli {

// "2026-12-14T15:20:01.123+00:00": a moment as the record and the screen show it.
[[nodiscard]] QString Timestamp(const QDateTime &moment = QDateTime::currentDateTime());

// Timestamp() of now, made at most once a millisecond: a fast answer brings thousands of
// lines within one.
class StampCache {
public:
    [[nodiscard]] const QString &Now();

private:
    qint64 lastMs_ = -1;
    QString stamp_;
};

// "4f 4b 0d"
[[nodiscard]] QString HexOf(QByteArrayView bytes);

// One line per line sent or received, with its time and direction, each written through at
// once so a pulled cable or a killed process loses nothing already seen. Without a path it
// records nothing.
class SessionLog {
public:
    // Throws Failure when the file cannot be opened for appending.
    explicit SessionLog(const QString &path);
    void Sent(const QByteArray &command);
    void Received(const QString &line);
    // Lines that arrived together go to the system in one write, none kept back; with
    // `hex`, a line of those bytes in hex goes first, in the same write.
    void Received(const QStringList &lines, QByteArrayView hex = {});
    void Event(const QString &text);
    [[nodiscard]] bool active() const { return file_.isOpen(); }
    // The time text of now, shared with the screen so both show the same.
    [[nodiscard]] const QString &Now() { return stamps_.Now(); }

private:
    void Write(QChar direction, const QString &text, bool escape);
    // A write the file did not take is told at the end (WriteFailed); the record stops.
    void Put(const QByteArray &bytes);
    void Append(QByteArray &to, QChar direction, const QString &text, bool escape);
    QFile file_;
    StampCache stamps_;
};

} // namespace nerit::cli
