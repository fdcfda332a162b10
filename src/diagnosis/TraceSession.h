#pragma once

#include "Trace.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

// The trace of diagnose's replies while its requests are out: makes the table of marks,
// reads "nft -a monitor", and removes the table again on every way out (its destructor runs
// on an error and after SIGINT or SIGTERM; a table left by a killed run goes at the next).
namespace nerit::diagnosis {

class TraceSession {
public:
    // Starts tracing the replies that come in on `interfaces`; check ran() and whyNot().
    explicit TraceSession(const QStringList &interfaces,
                          const QString &nft = QStringLiteral("nft"));
    ~TraceSession();
    TraceSession(const TraceSession &) = delete;
    TraceSession &operator=(const TraceSession &) = delete;

    [[nodiscard]] bool ran() const { return ran_; }
    [[nodiscard]] const QString &whyNot() const { return whyNot_; }
    // Removes the table, reads the rest of the trace and gives what it saw.
    [[nodiscard]] TraceEvidence Finish();

private:
    bool Nft(const QStringList &arguments, const QByteArray &input = {}, QString *error = nullptr);
    bool WaitFor(bool (TraceReader::*seen)() const, int ms);
    void DeleteTables();
    void Remove();

    QString nft_;
    QString table_;
    bool ran_ = false;
    bool ingress_ = false;
    QStringList interfaces_;
    QString whyNot_;
    std::unique_ptr<QProcess> monitor_;
    TraceReader reader_;
};

} // namespace nerit::diagnosis
