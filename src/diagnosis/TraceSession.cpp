/*
 * Runs nft around a scan. The constructor lists the tables, deletes trace tables whose process is
 * gone, and starts "nft -a monitor" with its output feeding a TraceReader. It then makes the trace
 * table again and again until the monitor reports it. Remove deletes the tables, waits for the
 * monitor to report that deletion once tracing ran, then kills the monitor. Both Finish and the
 * destructor call it, and the cleared table_ turns any later call into a no-op. Finish then
 * gathers the replies, what the trace could not see, and which stopped sources have a route back.
 */
#include "TraceSession.h"

#include "PortOwners.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace nerit::diagnosis {

namespace {

// This limit applies to starting and to finishing each nft or ip call, and to waiting for the
// monitor to report the table's removal.
constexpr int NftWaitMs = 5000;
// This is how long one try waits to see the table's creation before the table is deleted and made
// again, within the overall NftWaitMs deadline.
constexpr int RetryMs = 300;

bool Alive(qint64 pid)
{
    // Signal 0 only probes the process. Success or any error but ESRCH (EPERM, for instance)
    // counts as alive, so a table is removed only when its process is known to be gone.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// Tables of iptables-legacy in this network namespace: their rules are not nftables', so
// the trace does not see what they do.
QStringList LegacyTables()
{
    // A file that cannot be opened gives an empty list, and then no legacy tables are reported as
    // unchecked.
    QFile names(QStringLiteral("/proc/net/ip_tables_names"));
    if (!names.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(names.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TraceSession::TraceSession(const QStringList &interfaces, const QString &nft)
    : nft_(nft), table_(TraceTableName(QCoreApplication::applicationPid())),
      interfaces_(interfaces), reader_(table_)
{
    QString error;
    QByteArray tables;
    {
        // Listing the tables also tests that nft starts and may read the rules. On failure whyNot_
        // is set, ran_ stays false and no monitor exists.
        QProcess list;
        list.start(nft_, {QStringLiteral("list"), QStringLiteral("tables")});
        if (!list.waitForStarted(NftWaitMs)) {
            whyNot_ = QStringLiteral("the nft program is not installed");
            return;
        }
        list.waitForFinished(NftWaitMs);
        if (list.exitStatus() != QProcess::NormalExit || list.exitCode() != 0) {
            whyNot_ = QStringLiteral("nft may not read the rules (%1); run this as root")
                          .arg(EscapeControls(QString::fromLocal8Bit(list.readAllStandardError())
                                                  .section(QLatin1Char('\n'), 0, 0)
                                                  .trimmed()));
            return;
        }
        tables = list.readAllStandardOutput();
    }
    // Each leftover is "family name" and is split into the two last arguments of "delete table". A
    // failed deletion is ignored.
    for (const QString &leftover : LeftoverTraceTables(tables, Alive))
        Nft(QStringList{QStringLiteral("delete"), QStringLiteral("table")} +
            leftover.split(QLatin1Char(' ')));

    monitor_ = std::make_unique<QProcess>();
    // nft says on stderr or stdout that its socket overflowed; both go to the reader.
    monitor_->setProcessChannelMode(QProcess::MergedChannels);
    // The monitor goes with this process, however it ends.
    monitor_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // The monitor is the context object, so disconnecting or destroying it stops the feed into
    // reader_.
    QObject::connect(monitor_.get(), &QProcess::readyReadStandardOutput, monitor_.get(),
                     [this] { reader_.Add(monitor_->readAllStandardOutput()); });
    monitor_->start(nft_, {QStringLiteral("-a"), QStringLiteral("monitor")});
    if (!monitor_->waitForStarted(NftWaitMs)) {
        whyNot_ = QStringLiteral("nft monitor did not start");
        monitor_.reset();
        return;
    }
    // The monitor shows it listens by printing our table's creation; one made before it
    // subscribed goes unseen, so the table is made again until it is seen.
    const QDeadlineTimer deadline(NftWaitMs);
    do {
        if (table_.isEmpty()) // removed after a failed try
            table_ = TraceTableName(QCoreApplication::applicationPid());
        // The table with netdev ingress chains is tried first. With no interfaces, or if nft
        // refuses it, a table without them is tried. ingress_ records which one stands, and that
        // decides what DeleteTables removes and what Finish lists as unchecked.
        ingress_ =
            !interfaces_.isEmpty() && Nft({QStringLiteral("-f"), QStringLiteral("-")},
                                          TraceTableScript(table_, interfaces_).toUtf8(), &error);
        if (!ingress_ && !Nft({QStringLiteral("-f"), QStringLiteral("-")},
                              TraceTableScript(table_, {}).toUtf8(), &error)) {
            whyNot_ = QStringLiteral("the trace table could not be made (%1)").arg(error);
            Remove();
            return;
        }
        // A miss within 300 ms deletes the table and tries again until the 5 s deadline runs out.
        if (WaitFor(&TraceReader::TableAdded, RetryMs))
            break;
        DeleteTables();
    } while (!deadline.hasExpired());
    if (!reader_.TableAdded()) {
        whyNot_ = QStringLiteral("nft monitor did not report the trace table");
        Remove();
        return;
    }
    // A deletion seen after a failed try must not count as the final one, or Remove would stop
    // waiting before the last trace lines arrive.
    reader_.ForgetDeletion();
    ran_ = true;
}

TraceSession::~TraceSession()
{
    Remove();
}

// Input is written and the channel closed so that "-f -" sees the end of its script. A call that
// starts but does not finish in time is killed and counts as failed; error is left untouched on a
// timeout or a failure to start.
bool TraceSession::Nft(const QStringList &arguments, const QByteArray &input, QString *error)
{
    QProcess process;
    process.start(nft_, arguments);
    if (!process.waitForStarted(NftWaitMs))
        return false;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(NftWaitMs)) {
        process.kill();
        process.waitForFinished(NftWaitMs);
        return false;
    }
    const bool ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok && error != nullptr)
        *error = EscapeControls(QString::fromLocal8Bit(process.readAllStandardError())
                                    .section(QLatin1Char('\n'), 0, 0)
                                    .trimmed());
    return ok;
}

// Reads the monitor in place, without the event loop, until the given reader flag is true. It
// returns false once ms pass or the monitor is no longer running.
bool TraceSession::WaitFor(bool (TraceReader::*seen)() const, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!(reader_.*seen)()) {
        if (deadline.hasExpired() || monitor_->state() != QProcess::Running)
            return false;
        if (monitor_->waitForReadyRead(int(deadline.remainingTime())))
            reader_.Add(monitor_->readAllStandardOutput());
    }
    return true;
}

void TraceSession::DeleteTables()
{
    // The inet table is always made, but the netdev one only when the ingress script was taken.
    Nft({QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"), table_});
    if (ingress_)
        Nft({QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("netdev"), table_});
}

void TraceSession::Remove()
{
    // An empty name means the tables are already gone, so Finish followed by the destructor
    // deletes only once.
    if (table_.isEmpty())
        return;
    DeleteTables();
    // The monitor prints the removal after every trace line that came before it.
    if (monitor_ && ran_)
        WaitFor(&TraceReader::TableDeleted, NftWaitMs);
    if (monitor_) {
        // Disconnecting first keeps a dying monitor's last output from reaching the reader.
        monitor_->disconnect();
        monitor_->kill();
        monitor_->waitForFinished(NftWaitMs);
        monitor_.reset();
    }
    table_.clear();
}

TraceEvidence TraceSession::Finish()
{
    Remove();
    TraceEvidence evidence;
    evidence.replies = reader_.Replies();
    evidence.eventsLost = reader_.EventsLost();
    // Without the netdev table no interface's ingress hook was traced.
    if (!ingress_)
        for (const QString &name : interfaces_)
            evidence.unchecked << QStringLiteral("the netdev ingress hook of %1").arg(name);
    if (const QStringList legacy = LegacyTables(); !legacy.isEmpty())
        evidence.unchecked << QStringLiteral("the iptables-legacy tables (%1), which the trace "
                                             "does not see")
                                  .arg(legacy.join(QStringLiteral(", ")));
    // Only replies that passed prerouting, never reached input and met no dropping rule are asked
    // about; those are the ones routing turned away. Each source is asked at most once.
    for (const TracedReplies &r : evidence.replies) {
        if (!r.reply.prerouting || r.reply.input || r.reply.droppedBy ||
            evidence.routableSources.contains(r.reply.source))
            continue;
        QProcess route;
        route.start(QStringLiteral("ip"), {QStringLiteral("-4"), QStringLiteral("route"),
                                           QStringLiteral("get"), r.reply.source});
        // ip failing, timing out or exiting nonzero leaves the source out, so it counts as having
        // no way back.
        if (route.waitForFinished(NftWaitMs) && route.exitStatus() == QProcess::NormalExit &&
            route.exitCode() == 0)
            evidence.routableSources.insert(r.reply.source);
    }
    return evidence;
}

} // namespace nerit::diagnosis
