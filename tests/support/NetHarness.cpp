/*
 * Drives scripts/netharness and the module simulator as child processes for the tests. Run wraps
 * one call of the script. Simulator and PortHolder each own a long-lived simulator process, and
 * WaitForReady blocks until that process prints "ready". Each class's destructor stops its process
 * through Terminate. A Simulator's received datagrams go to a log file in its own temporary
 * directory, and Log() parses that file each time it is called.
 */
#include "NetHarness.h"

#include <QDeadlineTimer>
#include <QFile>

namespace harness {

namespace {

const QString Script = QStringLiteral(NERIT_SOURCE_DIR "/scripts/netharness");

// Ten seconds in all, shared by the start and every read. Output is gathered because "ready\n" may
// arrive split over several reads.
bool WaitForReady(QProcess &process)
{
    if (!process.waitForStarted(10000))
        return false;
    QByteArray seen;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (!process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            break;
        seen += process.readAllStandardOutput();
        if (seen.contains("ready\n"))
            return true;
    }
    return false;
}

void Terminate(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // Asks the process to end, and kills it if it has not ended after 5 s.
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

} // namespace

QString SimulatorPath()
{
    return QStringLiteral(NERIT_BINARY_DIR "/tools/module-sim/nerit-module-sim");
}

// Standard error is merged into output. A timeout or crash counts as failure even when the exit
// code would have been 0.
bool Run(const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(Script, arguments);
    const bool finished = process.waitForFinished(30000);
    if (output != nullptr)
        *output = QString::fromLocal8Bit(process.readAll());
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool InPrivateNetwork(QString *why)
{
    QString output;
    // Asks the script's "check" command. On failure, why gets the script's trimmed output as the
    // reason.
    if (Run({QStringLiteral("check")}, &output))
        return true;
    *why = QStringLiteral("not inside the private test network: ") + output.trimmed();
    return false;
}

Simulator::Simulator(const QString &segment, const QStringList &serveArguments)
    : logPath_(dir_.filePath(QStringLiteral("received.log")))
{
    QStringList arguments{SimulatorPath(), QStringLiteral("serve"), QStringLiteral("--log"),
                          logPath_};
    arguments += serveArguments;
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With no segment, the simulator runs directly in this namespace. Otherwise the script's
    // "exec" starts it inside that segment's namespace.
    if (segment.isEmpty()) {
        const QString program = arguments.takeFirst();
        process_.start(program, arguments);
    } else {
        process_.start(Script, QStringList{QStringLiteral("exec"), segment} + arguments);
    }
    started_ = WaitForReady(process_);
}

Simulator::~Simulator()
{
    Stop();
}

void Simulator::Stop()
{
    Terminate(process_);
}

std::vector<LoggedDatagram> Simulator::Log() const
{
    std::vector<LoggedDatagram> datagrams;
    QFile file(logPath_);
    if (!file.open(QIODevice::ReadOnly))
        return datagrams;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype space = line.indexOf(' ');
        // Takes the last colon before the space, so any earlier colons stay in the address.
        const qsizetype colon = line.lastIndexOf(':', space);
        if (space < 0 || colon < 0)
            continue;
        LoggedDatagram datagram;
        datagram.senderAddress = QString::fromLatin1(line.left(colon));
        datagram.senderPort = line.mid(colon + 1, space - colon - 1).toUShort();
        datagram.bytes = QByteArray::fromHex(line.mid(space + 1));
        datagrams.push_back(datagram);
    }
    return datagrams;
}

PortHolder::PortHolder(quint16 port)
{
    process_.start(SimulatorPath(),
                   {QStringLiteral("hold"), QStringLiteral("--port"), QString::number(port)});
    started_ = WaitForReady(process_);
}

PortHolder::~PortHolder()
{
    Release();
}

void PortHolder::Release()
{
    Terminate(process_);
}

// Channels are forwarded so the sender's output shows among the test's. The function returns once
// the process has started, and the caller waits for it.
bool StartSend(QProcess &process, const QString &segment, const QStringList &sendArguments)
{
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(Script, QStringList{QStringLiteral("exec"), segment, SimulatorPath(),
                                      QStringLiteral("send")} +
                              sendArguments);
    return process.waitForStarted(10000);
}

bool Send(const QString &segment, const QStringList &sendArguments)
{
    return Run(
        QStringList{QStringLiteral("exec"), segment, SimulatorPath(), QStringLiteral("send")} +
        sendArguments);
}

} // namespace harness
