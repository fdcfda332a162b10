#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

// Tests that send UDP run only inside the private network that scripts/netharness builds.
namespace harness {

// Fails the calling test loudly unless the process sits in a private network namespace.
[[nodiscard]] bool InPrivateNetwork(QString *why);

// Runs scripts/netharness with the arguments; true on exit status 0.
bool Run(const QStringList &arguments, QString *output = nullptr);

struct LoggedDatagram {
    QString senderAddress;
    quint16 senderPort = 0;
    QByteArray bytes;
};

// One module simulator process, in a segment's namespace or (empty segment) in this one.
class Simulator {
public:
    Simulator(const QString &segment, const QStringList &serveArguments);
    ~Simulator();
    [[nodiscard]] bool started() const { return started_; }
    [[nodiscard]] std::vector<LoggedDatagram> Log() const;
    void Stop();

private:
    QTemporaryDir dir_;
    QString logPath_;
    QProcess process_;
    bool started_ = false;
};

// A process that holds a UDP port in this namespace, as another program would.
class PortHolder {
public:
    explicit PortHolder(quint16 port);
    ~PortHolder();
    [[nodiscard]] bool started() const { return started_; }
    void Release();

private:
    QProcess process_;
    bool started_ = false;
};

// Sends datagrams from inside a segment's namespace with the simulator's "send".
bool Send(const QString &segment, const QStringList &sendArguments);
// The same without waiting: the caller's event loop runs while `process` sends.
bool StartSend(QProcess &process, const QString &segment, const QStringList &sendArguments);

[[nodiscard]] QString SimulatorPath();

} // namespace harness

// The harness's own check, made before anything is sent.
#define REQUIRE_PRIVATE_NETWORK()                                                                 \
    do {                                                                                          \
        QString why_;                                                                             \
        if (!harness::InPrivateNetwork(&why_))                                                    \
            QFAIL(qPrintable(QStringLiteral("REFUSING TO SEND: ") + why_));                       \
    } while (false)
