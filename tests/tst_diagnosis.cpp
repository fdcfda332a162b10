/*
 * Runs the command-line companion against scenarios made real in a private network and checks its
 * JSON report. It checks the exit status and a single finding of the expected kind, including that
 * finding's severity, interface, explanation and commands. Where a row says the fix cures, it also
 * runs each fix command, checks that exactly one network setting changed, then reruns to see the
 * finding gone and every other interface's reply count unchanged. A second test checks that the
 * nftables trace table is removed however a run ends. A third gives UdpPortOwners a fake /proc
 * tree and checks that a hostile command line is escaped onto one line. Diagnose builds each run
 * from the scenario's runAs prefix and interface arguments, and lets the scenario act while the
 * scan runs.
 */
#include "NetHarness.h"
#include "PortOwners.h"
#include "Scenarios.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

const QString Cli = QStringLiteral(NERIT_BINARY_DIR "/src/cli/vastrel-nerit-cli");

struct Outcome {
    int status = -1;
    QJsonObject report;
    QString out, err;
};

// A run that is still going after 120 s, or that ended abnormally, gives status -1 and an empty
// report. Otherwise both streams are read after the exit. If stdout does not parse as a JSON
// object, the report stays empty, and callers print the raw text in that case.
Outcome Finish(QProcess &process)
{
    Outcome outcome;
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
        return outcome;
    outcome.status = process.exitCode();
    outcome.out = QString::fromUtf8(process.readAllStandardOutput());
    outcome.err = QString::fromUtf8(process.readAllStandardError());
    outcome.report = QJsonDocument::fromJson(outcome.out.toUtf8()).object();
    return outcome;
}

// Counters count whatever passes; a fix is judged on what the rules are.
QJsonValue WithoutCounters(const QJsonValue &value)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &v : value.toArray())
            out.append(WithoutCounters(v));
        return out;
    }
    if (!value.isObject())
        return value;
    QJsonObject out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), it.key() == "counter" ? QJsonValue() : WithoutCounters(it.value()));
    return out;
}

// Returns whatever stdout the program gave within 30 s. The exit status is not checked, so a
// failed start or a timeout shows up only as shorter or empty output.
QByteArray Output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// What a fix may touch, one item a line: each object of the ruleset, each interface's
// rp_filter, each route.
QSet<QString> NetworkSettings()
{
    // Each entry of the set is one line of text, so comparing the set from before a fix with the
    // set from after shows what the fix added and what it removed.
    QSet<QString> settings;
    const QJsonArray ruleset = QJsonDocument::fromJson(Output("nft", {"-j", "list", "ruleset"}))
                                   .object()
                                   .value("nftables")
                                   .toArray();
    // The metainfo item describes the listing rather than any ruleset object, so it is left out of
    // the comparison.
    for (const QJsonValue &item : ruleset)
        if (!item.toObject().contains("metainfo"))
            settings.insert(
                "nft " +
                QJsonDocument(WithoutCounters(item).toObject()).toJson(QJsonDocument::Compact));
    // Reads rp_filter for every directory under conf, including all and default. Each entry reads
    // like "rp_filter eth1=0".
    for (const QString &name :
         QDir("/proc/sys/net/ipv4/conf").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile value("/proc/sys/net/ipv4/conf/" + name + "/rp_filter");
        if (value.open(QIODevice::ReadOnly))
            settings.insert("rp_filter " + name + "=" + value.readAll().trimmed());
    }
    for (const QString &line :
         QString::fromUtf8(Output("ip", {"-4", "route", "show", "table", "all"})).split('\n'))
        if (!line.isEmpty())
            settings.insert("route " + line);
    return settings;
}

// The replies that came in on each interface.
QMap<QString, int> RepliesByInterface(const QJsonObject &report)
{
    // If a name appears twice, the last entry wins. An interface missing from a report later reads
    // as 0 through QMap::value.
    QMap<QString, int> replies;
    for (const QJsonValue &i : report.value("interfaces").toArray())
        replies[i.toObject().value("name").toString()] = i.toObject().value("replies").toInt();
    return replies;
}

// The trace tables in the ruleset now, as "family name".
QStringList TraceTables()
{
    QStringList tables;
    // Each matching line starts with "table ", which is cut off to leave the family and the name.
    for (const QString &line : QString::fromUtf8(Output("nft", {"list", "tables"})).split('\n'))
        if (line.contains("vastrel_nerit_trace_"))
            tables << line.mid(QString("table ").size());
    return tables;
}

QJsonArray FindingsOf(const QJsonObject &report, const QString &kind)
{
    // Keeps the report's order. An empty array means no finding of that kind.
    QJsonArray found;
    for (const QJsonValue &f : report.value("findings").toArray())
        if (f.toObject().value("kind").toString() == kind)
            found.append(f);
    return found;
}

} // namespace

// Each cause of a missing module made real in the private network, and what the companion
// says about it. The scenarios (tests/support/Scenarios.h) are shared with the window's test.
class DiagnosisTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { REQUIRE_PRIVATE_NETWORK(); }

    // Each row builds its own scenario. Resetting it here ends the previous row's scenario before
    // the next row prepares.
    void cleanup() { scenario_.reset(); }

    void companionNamesTheCause_data() { scenarios::AddRows(scenarios::Program::Companion); }

    void companionNamesTheCause()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, kind);
        QFETCH(QString, severity);
        QFETCH(QString, interfaceName);
        QFETCH(QString, explanation);
        QFETCH(QStringList, fix);
        QFETCH(int, status);
        QFETCH(QStringList, check);
        QFETCH(bool, fixCures);

        // The scenario name comes from the row. A failed Prepare stops the row and shows the
        // scenario's own reason.
        scenario_ = std::make_unique<scenarios::Scenario>(scenario);
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));

        const Outcome run = Diagnose();
        // An empty report means stdout held no JSON object, so both streams are printed to show
        // why.
        QVERIFY2(!run.report.isEmpty(), qPrintable(run.out + run.err));
        const QString shown = run.out + run.err;
        // The status written in the report must equal the process exit code before that code is
        // compared with the row's expected status.
        QCOMPARE(run.report.value("exit_status").toInt(), run.status);
        QVERIFY2(run.status == status, qPrintable(shown));

        // "passed every check" only where every check ran.
        if (!scenario_->runAs().isEmpty())
            QVERIFY2(!shown.contains("passed every check"), qPrintable(shown));
        // A row with no kind describes a healthy scenario, so the run must find nothing and must
        // list at least one module.
        if (kind.isEmpty()) {
            QVERIFY2(run.report.value("findings").toArray().isEmpty(), qPrintable(shown));
            QVERIFY(!run.report.value("modules").toArray().isEmpty());
            return;
        }
        const QJsonArray found = FindingsOf(run.report, kind);
        QVERIFY2(found.size() == 1, qPrintable(shown));
        const QJsonObject finding = found.first().toObject();
        QCOMPARE(finding.value("severity").toString(), severity);
        // The row's interface name and explanation pattern both pass through the scenario's Expand
        // before they are compared.
        QCOMPARE(finding.value("interface").toString(), scenario_->Expand(interfaceName));
        const QRegularExpression pattern(scenario_->Expand(explanation));
        QVERIFY2(pattern.match(finding.value("explanation").toString()).hasMatch(),
                 qPrintable(finding.value("explanation").toString()));
        // The fix and check lists must match in length and then element by element. Each expected
        // command is anchored with ^ and $, so it must match the whole command and not just a part
        // of it.
        for (const auto &[key, expected] : {std::pair{"fix", fix}, std::pair{"check", check}}) {
            const QJsonArray commands = finding.value(key).toArray();
            QVERIFY2(commands.size() == expected.size(), qPrintable(shown));
            for (qsizetype i = 0; i < expected.size(); ++i) {
                const QRegularExpression command("^" + scenario_->Expand(expected[i]) + "$");
                QVERIFY2(command.match(commands[i].toString()).hasMatch(),
                         qPrintable(commands[i].toString()));
            }
        }
        if (!fixCures)
            return;
        // Each fix works as written, does what it is for, and opens nothing else: every other
        // interface gets the replies it got before, and the fix adds one rule, one route or
        // sets one interface's value.
        const Outcome everywhereBefore = Diagnose({});
        const QSet<QString> before = NetworkSettings();
        for (const QJsonValue &command : finding.value("fix").toArray()) {
            // Each command is split on single spaces and started without a shell, so a fix command
            // cannot rely on quoting. Merging the channels puts any error text into the failure
            // message.
            QStringList words = command.toString().split(' ');
            QProcess fixing;
            fixing.setProcessChannelMode(QProcess::MergedChannels);
            fixing.start(words.takeFirst(), words);
            QVERIFY(fixing.waitForFinished(30000));
            QVERIFY2(fixing.exitStatus() == QProcess::NormalExit && fixing.exitCode() == 0,
                     qPrintable(command.toString() + ": " + fixing.readAll()));
        }
        const QSet<QString> settings = NetworkSettings();
        const QSet<QString> added = settings - before, removed = before - settings;
        const QString changes = QStringList(added.values()).join("\n+ ") + "\n- " +
                                QStringList(removed.values()).join("\n- ");
        // Exactly one setting must appear. Removal is allowed only when an rp_filter value is
        // replaced. For example, removing "rp_filter eth1=1" and adding "rp_filter eth1=0" both
        // give "rp_filter eth1" before the "=", so the pair passes.
        QVERIFY2(added.size() == 1, qPrintable(changes));
        QVERIFY2(removed.isEmpty() ||
                     (removed.size() == 1 && removed.values().first().startsWith("rp_filter ") &&
                      removed.values().first().section('=', 0, 0) ==
                          added.values().first().section('=', 0, 0)),
                 qPrintable(changes));
        // This rerun uses the scenario's own interface arguments, as the first run did, so it
        // checks the same conditions with the fix in place.
        const Outcome cured = Diagnose();
        const QString after = cured.out + cured.err;
        QVERIFY2(FindingsOf(cured.report, kind).isEmpty(), qPrintable(after));
        QVERIFY2(!cured.report.value("modules").toArray().isEmpty(), qPrintable(after));
        const QString fixed = finding.value("interface").toString();
        QVERIFY2(RepliesByInterface(cured.report).value(fixed) > 0, qPrintable(after));
        const QMap<QString, int> was = RepliesByInterface(everywhereBefore.report);
        // Any other interface whose count changed between the two all-interface runs fails this
        // check, and the failure message names that interface.
        const QMap<QString, int> now = RepliesByInterface(Diagnose({}).report);
        for (auto it = was.begin(); it != was.end(); ++it)
            if (it.key() != fixed)
                QVERIFY2(now.value(it.key()) == it.value(), qPrintable(it.key()));
    }

    void traceTableGoesAway_data()
    {
        // Rows are added only where InThisShard accepts their running index, so each shard runs
        // its own share of the four rows.
        QTest::addColumn<int>("signal"); // 0: the run ends by itself
        const std::pair<const char *, int> rows[] = {{"normal end", 0},
                                                     {"SIGINT", SIGINT},
                                                     {"SIGTERM", SIGTERM},
                                                     {"killed, then a new run", SIGKILL}};
        int row = 0;
        for (const auto &[tag, signal] : rows)
            if (scenarios::InThisShard(row++))
                QTest::newRow(tag) << signal;
    }

    // The table of marks lives only while the requests are out, however the run ends; one
    // that a killed run left is removed by the next.
    void traceTableGoesAway()
    {
        QFETCH(int, signal);
        scenario_ = std::make_unique<scenarios::Scenario>("in order");
        QVERIFY2(scenario_->Prepare(), qPrintable(scenario_->failure()));
        QProcess run;
        // The run that ends by itself gets a 1 s timeout. Signalled runs get 30 s, so that they
        // are still waiting for replies when the signal arrives.
        run.start(Cli, {"diagnose", "--timeout", signal == 0 ? "1" : "30"});
        QVERIFY(run.waitForStarted());
        if (signal != 0) {
            // Waits for the trace table to exist, so the signal lands while the requests are out.
            QTRY_VERIFY_WITH_TIMEOUT(!TraceTables().isEmpty(), 20000);
            ::kill(pid_t(run.processId()), signal);
        }
        QVERIFY(run.waitForFinished(60000));
        if (signal == SIGKILL) {
            // SIGKILL gives the run no chance to clean up, so its table must still be there. The
            // next Diagnose call must then succeed, and the final check requires that it removed
            // the leftover table.
            QVERIFY(!TraceTables().isEmpty());
            QCOMPARE(Diagnose().status, 0);
        } else if (signal != 0) {
            // After SIGINT or SIGTERM, the run must still end by the signal itself, which QProcess
            // reports as CrashExit. The final check then needs the table gone.
            QCOMPARE(run.exitStatus(), QProcess::CrashExit);
        } else {
            QCOMPARE(run.exitCode(), 0);
        }
        QCOMPARE(TraceTables(), QStringList{});
    }

    // The holder's command line is another program's text: it must not make lines of our
    // report, nor pass for one.
    void portHolderCommandStaysOnOneLine()
    {
        // UdpPortOwners takes the /proc root as an argument, so a temporary directory stands in
        // for it.
        QTemporaryDir proc;
        QVERIFY(proc.isValid());
        const auto write = [&](const QString &path, const QByteArray &content) {
            QDir().mkpath(QFileInfo(proc.filePath(path)).path());
            QFile file(proc.filePath(path));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        };
        // The header line and one socket line. The inode 4242 on that line is what ties the socket
        // to the fd link made below.
        write("net/udp", "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                         "retrnsmt   uid  timeout inode ref pointer drops\n"
                         "  1: 00000000:0FA0 00000000:0000 07 00000000:00000000 00:00000000 "
                         "00000000     0        0 4242 2 0000000000000000 0\n");
        // An empty udp6 file leaves the IPv4 socket as the only candidate.
        write("net/udp6", "");
        // The arguments are separated by NUL bytes, and include a newline, a tab, a backslash and
        // an escape byte. sizeof counts the terminating NUL, so the file ends with a NUL, as a
        // real cmdline does.
        const char commandLine[] = "evil\0--x\nUDP 4000: free\0tab\there\0back\\slash\0\x1b[2J";
        write("777/cmdline", QByteArray(commandLine, sizeof commandLine));
        QDir().mkpath(proc.filePath("777/fd"));
        // The fd link names the socket inode, which makes process 777 the holder of the port.
        QVERIFY(QFile::link("socket:[4242]", proc.filePath("777/fd/5")));

        const auto owners = nerit::diagnosis::UdpPortOwners(4000, proc.path());
        QCOMPARE(owners.size(), std::size_t(1));
        QCOMPARE(owners.front().pid, 777);
        QCOMPARE(owners.front().localAddress, "0.0.0.0:4000");
        // Trace of the escaping: each separating NUL becomes a space and the trailing NUL adds
        // nothing. The newline becomes \n, the tab becomes \t and the backslash is doubled. The
        // escape byte becomes \x{1b}. "UDP 4000: free" therefore stays on the same line and cannot
        // pass for a line of the report.
        QCOMPARE(owners.front().command,
                 "evil --x\\nUDP 4000: free tab\\there back\\\\slash \\x{1b}[2J");
    }

private:
    // Every caller must have set scenario_ first, because both overloads dereference it.
    Outcome Diagnose() { return Diagnose(scenario_->interfaceArguments()); }

    Outcome Diagnose(const QStringList &interfaces)
    {
        QProcess process;
        QStringList command = scenario_->runAs();
        // The runAs prefix, when there is one, comes first and becomes the program started. With
        // an empty prefix, the CLI itself is the program. The 1 s timeout keeps each run short.
        command << Cli << "diagnose"
                << "--format"
                << "json"
                << "--timeout"
                << "1" << interfaces;
        process.start(command.takeFirst(), command);
        // A run that never starts returns a default Outcome, with status -1 and an empty report.
        if (!process.waitForStarted())
            return {};
        // The scenario acts on the live process here. If it fails, the run is still collected, and
        // the scenario's reason is appended to the error text shown to the test.
        if (!scenario_->DuringScan(process)) {
            Outcome failed = Finish(process);
            failed.err += scenario_->failure();
            return failed;
        }
        return Finish(process);
    }

    std::unique_ptr<scenarios::Scenario> scenario_;
};

QTEST_GUILESS_MAIN(DiagnosisTest)
#include "tst_diagnosis.moc"
