/*
 * Runs the command-line companion as a child process and reads back what a simulated module
 * received. RunCli waits up to a minute for the companion to exit. CommandsIn keeps only 22-byte
 * datagrams from a simulator's log, and Command builds the same 22 bytes for comparison.
 */
#include "CliRun.h"

#include "NetHarness.h"

#include <QProcess>

Outcome RunCli(const QStringList &arguments)
{
    QProcess process;
    process.start(Cli, arguments);
    Outcome outcome;
    // On a timeout or crash nothing is read, so status stays -1 and both texts stay empty.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return outcome;
    outcome.status = process.exitCode();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    return outcome;
}

QList<QByteArray> CommandsIn(const harness::Simulator &simulator)
{
    QList<QByteArray> commands;
    for (const auto &datagram : simulator.Log())
        if (datagram.bytes.size() == 22)
            commands << datagram.bytes;
    return commands;
}

QByteArray Command(const char *op, const char *ip, const char *mask, const char *mac)
{
    // Each argument is hexadecimal text, so each must have an even number of digits to give whole
    // bytes.
    return QByteArray::fromHex(QByteArray("432130") + op + ip + mask + mac + "00000000");
}
