/*
 * Runs the command-line program end to end against simulated modules on test network segments,
 * then checks its standard output, standard error, exit status and the datagrams the modules
 * received. Each test starts the simulators it needs through Start and runs the program through
 * RunCli, or through a QProcess when it must act while the program runs. Data rows supply the
 * arguments and the expected text. Where nothing may have been sent, a later discover run adds one
 * more request, and waiting for the simulator log to reach a known size shows that nothing else
 * came. Two tests call library code directly: SerialPorts over a hand-built sysfs tree, and
 * ModuleWatch over made-up sightings.
 */
#include "CliRun.h"
#include "NetHarness.h"
#include "Scenarios.h"
#include "SerialPorts.h"
#include "Watch.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

// One module the way the simulator takes it: IP/MASK/MAC/ID.
QStringList Serving(const QStringList &modules)
{
    // Gives each module string its own --module flag, so {"a", "b"} becomes --module a --module b.
    // An empty list adds no flag, and the simulator then serves no module, as in
    // discoverListsWhatCameWhenStopped.
    QStringList arguments;
    for (const QString &module : modules)
        arguments << QStringLiteral("--module") << module;
    return arguments;
}

// Returns an owning pointer, so each test's simulator lives until that test's local goes out of
// scope.
std::unique_ptr<harness::Simulator> Start(const QString &segment, const QStringList &arguments)
{
    auto simulator = std::make_unique<harness::Simulator>(segment, arguments);
    // qFatal ends the whole test program, not just the current test.
    if (!simulator->started())
        qFatal("the module simulator did not start in %s", qPrintable(segment));
    return simulator;
}

// The module most tests put on seg1; its IP, mask and MAC match the Old* constants below, and its
// device ID is 7.
const QString Module = QStringLiteral("192.0.2.10/255.255.255.0/00-11-22-33-44-55/7");
// Hex digits of the module's current values, used to build the expected command datagrams. The
// JSON rows in setWritesItsOutcomeAsJson show the same digits in the sent bytes, for example "c0
// 00 02 0a" next to ip 192.0.2.10.
const char *const OldIp = "c000020a", *const OldMask = "ffffff00", *const OldMac = "001122334455";
const char *const NewIp = "c0000214", *const NewMask = "ffff0000", *const NewMac = "0a1b2c3d4e5f";

// Writes one sysfs-style attribute file and ends the content with a newline, as the kernel's
// attribute files end. Parent directories are made first, because the tree is built from nothing
// in a temporary directory.
void WriteFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // A QVERIFY failure returns from this helper only. The calling test records the failure but
    // goes on with its next line.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content + '\n');
}

// Makes a symbolic link at link that points to target, and creates link's directory first.
// QFile::link fails if something already exists at link.
void Link(const QString &target, const QString &link)
{
    QDir().mkpath(QFileInfo(link).path());
    QVERIFY(QFile::link(target, link));
}

} // namespace

// seg1 (192.0.2.0/24) and seg2 (198.51.100.0/24) each hold modules of their own; every test
// starts the simulators it needs, so what one Setup changed is gone for the next.
class CliTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Every test here needs the private test network, so this check comes before any segment
        // is made.
        REQUIRE_PRIVATE_NETWORK();
        QVERIFY(harness::Run({"segment", "seg1", "192.0.2.1/24", "192.0.2.10/24"}));
        // Creates the second segment, seen on the host as seg2-h.
        QVERIFY(harness::Run({"segment", "seg2", "198.51.100.1/24", "198.51.100.20/24"}));
    }

    // The rows vary only the output format; the modules are fixed in the test itself. Each
    // expected list is in ascending address order, and each module appears once even though one
    // answers twice. The module that answers on both segments is listed once with both interfaces.
    void discoverListsEachModuleOnce_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("expected");
        // Table columns are padded to the widest value, and the module seen on two interfaces is
        // shown as seg1-h,seg2-h.
        QTest::newRow("table")
            << QStringList{}
            << "IP Address     Subnet Mask    MAC Address        Device ID  Interface      "
               "Conflict\n"
               "192.0.2.10     255.255.255.0  00-11-22-33-44-55  258        seg1-h         no\n"
               "192.0.2.11     255.255.255.0  0A-1B-2C-3D-4E-5F  65535      seg1-h         no\n"
               "198.51.100.20  255.255.255.0  02-00-00-00-00-01  1          seg2-h         no\n"
               "198.51.100.21  255.255.255.0  02-00-00-00-00-02  2          seg2-h         yes\n"
               "198.51.100.22  255.255.0.0    02-00-00-00-00-02  2          seg2-h         yes\n"
               "203.0.113.5    255.255.255.0  02-00-00-00-00-05  5          seg1-h,seg2-h  no\n";
        // In CSV the joined interface list contains a comma, so it is quoted, and conflicts are
        // written as true or false rather than yes or no.
        QTest::newRow("csv") << QStringList{"--format", "csv"}
                             << "ip,mask,mac,device_id,interfaces,conflict\n"
                                "192.0.2.10,255.255.255.0,00-11-22-33-44-55,258,seg1-h,false\n"
                                "192.0.2.11,255.255.255.0,0A-1B-2C-3D-4E-5F,65535,seg1-h,false\n"
                                "198.51.100.20,255.255.255.0,02-00-00-00-00-01,1,seg2-h,false\n"
                                "198.51.100.21,255.255.255.0,02-00-00-00-00-02,2,seg2-h,true\n"
                                "198.51.100.22,255.255.0.0,02-00-00-00-00-02,2,seg2-h,true\n"
                                "203.0.113.5,255.255.255.0,02-00-00-00-00-05,5,\"seg1-h,seg2-h\","
                                "false\n";
        // Shared by the two JSON rows and written without brackets, so each row can add the
        // segment-one modules or not. Both ...-02 entries carry conflict_kind ["mac"] because one
        // MAC answered with two settings.
        const QString seg2Json =
            R"({"ip":"198.51.100.20","mask":"255.255.255.0","mac":"02-00-00-00-00-01",)"
            R"("device_id":1,"interfaces":["seg2-h"],"conflict":false,"conflict_kind":[]},)"
            R"({"ip":"198.51.100.21","mask":"255.255.255.0","mac":"02-00-00-00-00-02",)"
            R"("device_id":2,"interfaces":["seg2-h"],"conflict":true,"conflict_kind":["mac"]},)"
            R"({"ip":"198.51.100.22","mask":"255.255.0.0","mac":"02-00-00-00-00-02",)"
            R"("device_id":2,"interfaces":["seg2-h"],"conflict":true,"conflict_kind":["mac"]})";
        // The JSON forms are parsed and compared as documents, so key order and spacing in these
        // strings do not matter.
        QTest::newRow("json")
            << QStringList{"--format", "json"}
            << R"([{"ip":"192.0.2.10","mask":"255.255.255.0","mac":"00-11-22-33-44-55",)"
               R"("device_id":258,"interfaces":["seg1-h"],"conflict":false,"conflict_kind":[]},)"
               R"({"ip":"192.0.2.11","mask":"255.255.255.0","mac":"0A-1B-2C-3D-4E-5F",)"
               R"("device_id":65535,"interfaces":["seg1-h"],"conflict":false,"conflict_kind":[]},)" +
                   seg2Json +
                   R"(,{"ip":"203.0.113.5","mask":"255.255.255.0","mac":"02-00-00-00-00-05",)"
                   R"("device_id":5,"interfaces":["seg1-h","seg2-h"],"conflict":false,"conflict_kind":[]}])";
        // With --interface seg2-h, only seg2 is scanned. The module on both segments then lists
        // seg2-h alone, and the seg1 modules are missing.
        QTest::newRow("json through seg2 only")
            << QStringList{"--format", "json", "--interface", "seg2-h"}
            << "[" + seg2Json +
                   R"(,{"ip":"203.0.113.5","mask":"255.255.255.0","mac":"02-00-00-00-00-05",)"
                   R"("device_id":5,"interfaces":["seg2-h"],"conflict":false,"conflict_kind":[]}])";
    }
    // The same conflict warning goes to standard error whatever the format. The list itself goes
    // only to standard output.
    void discoverListsEachModuleOnce()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, expected);
        // The first module answers twice alike, the last one on both segments; the MAC
        // address ...-02 answers with two different settings.
        const QString both = QStringLiteral("203.0.113.5/255.255.255.0/02-00-00-00-00-05/5");
        // The first two entries are the same module twice; the expected list has it once.
        const auto seg1 =
            Start("seg1", Serving({"192.0.2.10/255.255.255.0/00-11-22-33-44-55/258",
                                   "192.0.2.10/255.255.255.0/00-11-22-33-44-55/258",
                                   "192.0.2.11/255.255.255.0/0A-1B-2C-3D-4E-5F/65535", both}));
        const auto seg2 =
            Start("seg2", Serving({"198.51.100.20/255.255.255.0/02-00-00-00-00-01/1",
                                   "198.51.100.21/255.255.255.0/02-00-00-00-00-02/2",
                                   "198.51.100.22/255.255.0.0/02-00-00-00-00-02/2", both}));
        // A one-second scan, with the row's format options appended.
        const Outcome run = RunCli(QStringList{"discover", "--timeout", "1"} + arguments);
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, Me + "warning: 02-00-00-00-00-02 answered with 2 different settings "
                               "(flagged in the list)\n");
        // JSON is compared after parsing, so the field order the program writes is not part of the
        // check. The other formats are compared byte for byte.
        if (arguments.contains("json")) {
            QJsonParseError error{};
            const QJsonDocument listed = QJsonDocument::fromJson(run.out.toUtf8(), &error);
            QCOMPARE(error.error, QJsonParseError::NoError);
            QCOMPARE(listed, QJsonDocument::fromJson(expected.toUtf8()));
        } else {
            QCOMPARE(run.out, expected);
        }
    }

    // Replies must be 20 bytes long. Datagrams of any other length are not listed; they are
    // counted in one summary line on standard error.
    void datagramsOfOtherSizesAreCountedNotListed()
    {
        const auto seg1 = Start("seg1", Serving({Module}));
        QProcess cli;
        // Started as a QProcess rather than RunCli, because the stray datagrams must arrive while
        // the scan is still waiting.
        cli.start(Cli, {"discover", "--timeout", "3", "--format", "csv"});
        // The request has reached the module, so the program is listening by now.
        QTRY_VERIFY_WITH_TIMEOUT(!seg1->Log().empty(), 5000);
        QVERIFY(harness::Send("seg1",
                              {"--to", "192.0.2.1:4000", "--lengths", "19,21,5", "--count", "3"}));
        // The valid module reply is still listed normally.
        QVERIFY(cli.waitForFinished(10000));
        QCOMPARE(cli.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()),
                 "ip,mask,mac,device_id,interfaces,conflict\n"
                 "192.0.2.10,255.255.255.0,00-11-22-33-44-55,7,seg1-h,false\n");
        QCOMPARE(QString::fromUtf8(cli.readAllStandardError()),
                 Me + "3 datagram(s) that were not 20 bytes long came in and are not listed\n");
    }

    // Each row gives the expected commands in order. A MAC change goes first, then IP, then mask,
    // whatever order the options are typed in. Each later command carries the values already sent.
    // After "3c" the IP command has NewMac, and in "ip and mask" the mask command has NewIp.
    void setSendsWhatTheDialogSends_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QList<QByteArray>>("sent");
        const QString ip = "192.0.2.20", mask = "255.255.0.0", mac = "0A-1B-2C-3D-4E-5F";
        // A lone IP change sends one "3a" command with the old mask and MAC.
        QTest::newRow("ip") << QStringList{"--new-ip", ip}
                            << QList<QByteArray>{Command("3a", NewIp, OldMask, OldMac)};
        QTest::newRow("mask") << QStringList{"--new-mask", mask}
                              << QList<QByteArray>{Command("3b", OldIp, NewMask, OldMac)};
        // The MAC is taken in lower case with colons and sent as the same six bytes.
        QTest::newRow("mac in lower case with colons")
            << QStringList{"--new-mac", "0a:1b:2c:3d:4e:5f"}
            << QList<QByteArray>{Command("3c", OldIp, OldMask, NewMac)};
        QTest::newRow("mac and ip") << QStringList{"--new-ip", ip, "--new-mac", mac}
                                    << QList<QByteArray>{Command("3c", OldIp, OldMask, NewMac),
                                                         Command("3a", NewIp, OldMask, NewMac)};
        QTest::newRow("mac and mask") << QStringList{"--new-mask", mask, "--new-mac", mac}
                                      << QList<QByteArray>{Command("3c", OldIp, OldMask, NewMac),
                                                           Command("3b", OldIp, NewMask, NewMac)};
        QTest::newRow("ip and mask") << QStringList{"--new-mask", mask, "--new-ip", ip}
                                     << QList<QByteArray>{Command("3a", NewIp, OldMask, OldMac),
                                                          Command("3b", NewIp, NewMask, OldMac)};
        // The mask is typed first, but the order sent is still MAC, IP, mask.
        QTest::newRow("all three, given mask first")
            << QStringList{"--new-mask", mask, "--new-mac", mac, "--new-ip", ip}
            << QList<QByteArray>{Command("3c", OldIp, OldMask, NewMac),
                                 Command("3a", NewIp, OldMask, NewMac),
                                 Command("3b", NewIp, NewMask, NewMac)};
        // A prefix length on the new IP also sets the mask, so /16 adds a "3b" command with
        // NewMask after the IP command.
        QTest::newRow("ip with its prefix length")
            << QStringList{"--new-ip", ip + "/16"}
            << QList<QByteArray>{Command("3a", NewIp, OldMask, OldMac),
                                 Command("3b", NewIp, NewMask, OldMac)};
        // A bare prefix length such as /16 is accepted as a mask.
        QTest::newRow("mask as a prefix length") << QStringList{"--new-mask", "/16"}
                              << QList<QByteArray>{Command("3b", OldIp, NewMask, OldMac)};
        QTest::newRow("mac as twelve digits") << QStringList{"--new-mac", "0A1B2C3D4E5F"}
            << QList<QByteArray>{Command("3c", OldIp, OldMask, NewMac)};
        // Setting the address the module already has still sends the command. Its IP field
        // therefore equals OldIp.
        QTest::newRow("same ip again still sends")
            << QStringList{"--new-ip", "192.0.2.10"}
            << QList<QByteArray>{Command("3a", OldIp, OldMask, OldMac)};
    }
    // Each row runs set against a fresh module that has the old values and must end with zero
    // status and no standard error.
    void setSendsWhatTheDialogSends()
    {
        QFETCH(QStringList, changes);
        QFETCH(QList<QByteArray>, sent);
        const auto seg1 = Start("seg1", Serving({Module}));
        const Outcome run =
            RunCli(QStringList{"set", "--mac", "00:11:22:33:44:55", "--timeout", "0.5"} + changes);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        // Retried for up to five seconds, because the commands can reach the simulator after the
        // program has exited.
        QTRY_COMPARE_WITH_TIMEOUT(CommandsIn(*seg1), sent, 5000);
        // Checks every logged datagram in both directions. A 20-byte discovery request must come
        // from port 4000, and anything else, such as a 22-byte command, must come from another
        // port.
        for (const auto &datagram : seg1->Log()) {
            // Requests leave from the listening port, commands from a socket of their own.
            QCOMPARE(datagram.senderPort == 4000, datagram.bytes.size() == 20);
        }
    }

    // The program refuses, with status 1, when no module answers with the MAC address or when the
    // answers disagree. In both cases no command is sent.
    void setRefusesAModuleItCannotPinDown_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("message");
        QTest::newRow("not found")
            << "00-11-22-33-44-56"
            << "no module with MAC address 00-11-22-33-44-56 answered within 0.5 s; nothing "
               "was sent";
        QTest::newRow("found with two settings")
            << "02-00-00-00-00-02"
            << "MAC address 02-00-00-00-00-02 answered with 2 different settings (192.0.2.21 "
               "255.255.255.0 ID 2 on seg1-h; 198.51.100.22 255.255.0.0 ID 2 on seg2-h); "
               "nothing was sent";
    }
    void setRefusesAModuleItCannotPinDown()
    {
        QFETCH(QString, mac);
        // seg1 also serves Module, so the "not found" row has a module answering, just not with
        // that MAC.
        const auto seg1 =
            Start("seg1", Serving({Module, "192.0.2.21/255.255.255.0/02-00-00-00-00-02/2"}));
        const auto seg2 =
            Start("seg2", Serving({"198.51.100.22/255.255.0.0/02-00-00-00-00-02/2"}));
        const Outcome run =
            RunCli({"set", "--mac", mac, "--new-ip", "192.0.2.99", "--timeout", "0.5"});
        QFETCH(QString, message);
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err, Me + message + '\n');
        QCOMPARE(run.out, QString());
        // Neither segment may see a command. The refusal happens after discovery but before
        // anything is sent.
        QCOMPARE(CommandsIn(*seg1), QList<QByteArray>{});
        QCOMPARE(CommandsIn(*seg2), QList<QByteArray>{});
    }

    // With --verify the program confirms the change through the module's answer. The summary lists
    // old and new values and the commands sent, MAC change first.
    void verifyWaitsForTheNewValues()
    {
        const auto seg1 = Start("seg1", Serving({Module}));
        const Outcome run =
            RunCli({"set", "--mac", "00-11-22-33-44-55", "--new-ip", "192.0.2.20", "--new-mac",
                    "0A-1B-2C-3D-4E-5F", "--verify", "--timeout", "0.5"});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        // The mask is unchanged, so its Old and New columns are the same.
        QCOMPARE(run.out, "Module 00-11-22-33-44-55, device ID 7, on seg1-h\n"
                          "             Old                New\n"
                          "IP Address   192.0.2.10         192.0.2.20\n"
                          "Subnet Mask  255.255.255.0      255.255.255.0\n"
                          "MAC Address  00-11-22-33-44-55  0A-1B-2C-3D-4E-5F\n"
                          "Sent: change MAC, change IP\n"
                          "Verified: the module answers with the new values\n");
    }

    // The simulator is told to ignore commands, so the module keeps answering with its old values
    // until --verify-timeout runs out.
    void verifyFailsWhenTheModuleKeepsItsValues()
    {
        const auto seg1 = Start("seg1", Serving({Module}) << "--ignore-commands");
        const Outcome run = RunCli({"set", "--mac", "00-11-22-33-44-55", "--new-ip", "192.0.2.20",
                                    "--verify", "--timeout", "0.5", "--verify-timeout", "1.5"});
        QCOMPARE(run.status, 1);
        // The 1.5 s in the message is --verify-timeout, not the 0.5 s discovery --timeout.
        QCOMPARE(run.err, Me + "the module did not take the change within 1.5 s: it still "
                               "answers as 192.0.2.10 255.255.255.0 00-11-22-33-44-55\n");
        // The command was still sent once; only the verification failed.
        QCOMPARE(CommandsIn(*seg1), QList<QByteArray>{Command("3a", NewIp, OldMask, OldMac)});
    }

    // The JSON form says what the table says, and fails as the table form fails: the same
    // status and the same lines on standard error, nothing on standard output.
    void setWritesItsOutcomeAsJson_data()
    {
        // arguments follow "set"; the test adds --format json or leaves it out.
        QTest::addColumn<QStringList>("arguments");
        // True for rows whose simulator ignores commands.
        QTest::addColumn<bool>("stubborn");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");
        // The expected JSON document. Empty means JSON standard output must be empty too.
        QTest::addColumn<QString>("json");
        // The commands the simulator must have received, in order.
        QTest::addColumn<QList<QByteArray>>("sent");
        const QStringList mac{"--mac", "00-11-22-33-44-55", "--timeout", "0.5"};
        // The two commands for a MAC and IP change together, MAC first.
        const QList<QByteArray> macThenIpSent{Command("3c", OldIp, OldMask, NewMac),
                                              Command("3a", NewIp, OldMask, NewMac)};
        // The "old" block and the interfaces, shared by every row that finds the module.
        const QString old =
            R"("old":{"ip":"192.0.2.10","mask":"255.255.255.0","mac":"00-11-22-33-44-55",)"
            R"("device_id":7},"interfaces":["seg1-h"])";
        // The "new" values and the datagrams as the program lists them. Each datagram gives the
        // values it carries and its 22 bytes in hex; its third and fourth bytes match the kind
        // codes given to Command.
        const QString macThenIp =
            R"("new":{"ip":"192.0.2.20","mask":"255.255.255.0","mac":"0A-1B-2C-3D-4E-5F",)"
            R"("device_id":7},"datagrams":[)"
            R"({"kind":"change-mac","ip":"192.0.2.10","mask":"255.255.255.0",)"
            R"("mac":"0A-1B-2C-3D-4E-5F","interfaces":["seg1-h"],"bytes":)"
            R"("43 21 30 3c c0 00 02 0a ff ff ff 00 0a 1b 2c 3d 4e 5f 00 00 00 00"},)"
            R"({"kind":"change-ip","ip":"192.0.2.20","mask":"255.255.255.0",)"
            R"("mac":"0A-1B-2C-3D-4E-5F","interfaces":["seg1-h"],"bytes":)"
            R"("43 21 30 3a c0 00 02 14 ff ff ff 00 0a 1b 2c 3d 4e 5f 00 00 00 00"}])";
        // The MAC and IP change used by the verified and dry-run rows.
        const QStringList macAndIp{"--new-mac", "0A-1B-2C-3D-4E-5F", "--new-ip", "192.0.2.20"};
        QTest::newRow("verified")
            << mac + macAndIp + QStringList{"--verify"} << false << 0 << QString()
            << "{" + old + "," + macThenIp +
                   R"(,"dry_run":false,"verified":true,"reason":null,"last_answer":null,)"
                   R"("exit_status":0,"exit_meaning":"sent and verified"})"
            << macThenIpSent;
        const QString stillOld =
            "the module did not take the change within 1.5 s: it still answers as 192.0.2.10 "
            "255.255.255.0 00-11-22-33-44-55";
        // The bare "16" is taken as a prefix length, giving mask 255.255.0.0. The reason field
        // repeats the standard-error text, and last_answer gives the old values the module still
        // answers with.
        QTest::newRow("not taken by a module that ignores commands")
            << mac + QStringList{"--new-mask", "16", "--verify", "--verify-timeout", "1.5"}
            << true << 1 << Me + stillOld + '\n'
            << "{" + old +
                   R"(,"new":{"ip":"192.0.2.10","mask":"255.255.0.0","mac":"00-11-22-33-44-55",)"
                   R"("device_id":7},"datagrams":[)"
                   R"({"kind":"change-mask","ip":"192.0.2.10","mask":"255.255.0.0",)"
                   R"("mac":"00-11-22-33-44-55","interfaces":["seg1-h"],"bytes":)"
                   R"("43 21 30 3b c0 00 02 0a ff ff 00 00 00 11 22 33 44 55 00 00 00 00"}],)" +
                   QString(R"("dry_run":false,"verified":false,"reason":"%1",)"
                           R"("last_answer":{"ip":"192.0.2.10","mask":"255.255.255.0",)"
                           R"("mac":"00-11-22-33-44-55","device_id":7},)"
                           R"("exit_status":1,"exit_meaning":"sent, but not verified"})")
                       .arg(stillOld)
            << QList<QByteArray>{Command("3b", OldIp, NewMask, OldMac)};
        // The dry run still lists the datagrams it would send. verified is null rather than false,
        // and nothing is sent even though --verify is given.
        QTest::newRow("dry run")
            << mac + macAndIp + QStringList{"--dry-run", "--verify"} << false << 0 << QString()
            << "{" + old + "," + macThenIp +
                   R"(,"dry_run":true,"verified":null,"reason":null,"last_answer":null,)"
                   "\"exit_status\":0,\"exit_meaning\":\"checked; nothing was sent (dry run)\"}"
            << QList<QByteArray>{};
        // A refused value produces two standard-error lines and no JSON at all.
        QTest::newRow("refused value")
            << mac + QStringList{"--new-mask", "255.0.255.0"} << false << 1
            << Me + "--new-mask 255.0.255.0: its ones are not contiguous\n" + Me +
                   "nothing was sent; --force sends it all the same\n"
            << QString() << QList<QByteArray>{};
        QTest::newRow("module not found")
            << QStringList{"--mac", "00-11-22-33-44-56", "--new-ip", "192.0.2.20", "--timeout",
                           "0.5"}
            << false << 1
            << Me + "no module with MAC address 00-11-22-33-44-56 answered within 0.5 s; "
                    "nothing was sent\n"
            << QString() << QList<QByteArray>{};
    }
    // Each row runs twice, first as a table and then as JSON. Both runs must give the same status
    // and standard error.
    void setWritesItsOutcomeAsJson()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, stubborn);
        QFETCH(int, status);
        QFETCH(QString, err);
        QFETCH(QString, json);
        QFETCH(QList<QByteArray>, sent);
        const QStringList modules =
            Serving({Module}) + (stubborn ? QStringList{"--ignore-commands"} : QStringList{});
        for (const bool asJson : {false, true}) {
            // A module of its own for each run, so the second finds the old values again.
            const auto seg1 = Start("seg1", modules);
            const QStringList format =
                asJson ? QStringList{"--format", "json"} : QStringList{};
            const Outcome run = RunCli(QStringList{"set"} + format + arguments);
            QCOMPARE(run.err, err);
            QCOMPARE(run.status, status);
            // A JSON run that fails before its outcome is known must write nothing to standard
            // output. The table run's standard output is not checked here.
            if (asJson && json.isEmpty()) {
                QCOMPARE(run.out, QString());
            } else if (asJson) {
                // The program's output and the expected text are both parsed, so only their
                // content is compared.
                QJsonParseError error{};
                const QJsonDocument written = QJsonDocument::fromJson(run.out.toUtf8(), &error);
                QCOMPARE(error.error, QJsonParseError::NoError);
                const QJsonDocument expected = QJsonDocument::fromJson(json.toUtf8(), &error);
                QCOMPARE(error.error, QJsonParseError::NoError);
                QCOMPARE(written, expected);
            }
            if (sent.isEmpty()) {
                // One request from the run, then one from here that comes after anything
                // the run might have sent.
                QCOMPARE(RunCli({"discover", "--timeout", "0.2"}).status, 0);
                QTRY_COMPARE_WITH_TIMEOUT(seg1->Log().size(), std::size_t(2), 5000);
            }
            // With no expected commands, this passes at once; the size check above is what shows
            // that nothing came.
            QTRY_COMPARE_WITH_TIMEOUT(CommandsIn(*seg1), sent, 5000);
        }
    }

    // Errors in the command line give status 2 and name the option as typed, before any discovery
    // starts.
    void badValuesAreRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QStringList mac{"--mac", "00-11-22-33-44-55"};
        const QString notIp = "is not an IPv4 address: four numbers 0 to 255 joined by \".\"";
        const QString notMac =
            "is not a MAC address: six pairs of hexadecimal digits joined by \"-\" or \":\"";
        QTest::newRow("ip group above 255")
            << mac + QStringList{"--new-ip", "192.0.2.256"} << "--new-ip: '192.0.2.256' " + notIp;
        QTest::newRow("ip of three groups")
            << mac + QStringList{"--new-ip", "192.0.2"} << "--new-ip: '192.0.2' " + notIp;
        const QString notMask = "is not a subnet mask: four numbers 0 to 255 joined by \".\", "
                                "or a prefix length 0 to 32 such as 24 or /24";
        QTest::newRow("mask with a letter") << mac + QStringList{"--new-mask", "255.255.255.O"}
                                            << "--new-mask: '255.255.255.O' " + notMask;
        QTest::newRow("prefix length above 32") << mac + QStringList{"--new-mask", "/33"}
                                                << "--new-mask: '/33' " + notMask;
        QTest::newRow("two masks that disagree")
            << mac + QStringList{"--new-ip", "192.0.2.20/24", "--new-mask", "16"}
            << "--new-ip 192.0.2.20/24 gives mask 255.255.255.0 but --new-mask gives 255.255.0.0";
        QTest::newRow("new mac with five pairs")
            << mac + QStringList{"--new-mac", "00-11-22-33-44"}
            << "--new-mac: '00-11-22-33-44' " + notMac;
        QTest::newRow("module mac not hexadecimal")
            << QStringList{"--mac", "00-11-22-33-44-GG", "--new-ip", "192.0.2.20"}
            << "--mac: '00-11-22-33-44-GG' " + notMac;
        // A valid --new-ip does not hide a later invalid --new-mask.
        QTest::newRow("bad value after a good one")
            << mac + QStringList{"--new-ip", "192.0.2.20", "--new-mask", "255.255.256.0"}
            << "--new-mask: '255.255.256.0' " + notMask;
        // Besides --mac, a module can be chosen by --ip.
        QTest::newRow("no mac") << QStringList{"--new-ip", "192.0.2.20"}
                                << "set needs --mac MAC or --ip A, the module's MAC or IP address";
        QTest::newRow("nothing to change")
            << mac << "nothing to change: give --new-ip, --new-mask or --new-mac";
        // Zero is outside the range above 0 and at most 3600.
        QTest::newRow("timeout of zero")
            << mac + QStringList{"--new-ip", "192.0.2.20", "--timeout", "0"}
            << "--timeout needs a number of seconds above 0 and at most 3600: '0'";
    }
    // Every row must end with status 2 and the command's help hint.
    void badValuesAreRefusedBeforeAnythingIsSent()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const auto seg1 = Start("seg1", Serving({Module}));
        const Outcome run = RunCli(QStringList{"set"} + arguments);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err, Me + message + " (see 'vastrel-nerit-cli set --help')\n");
        // A request sent now comes after anything the refused run might have sent.
        QCOMPARE(RunCli({"discover", "--timeout", "0.2"}).status, 0);
        // Only one datagram is expected, the request sent just above. A refused command line sends
        // no discovery request at all, unlike the refusals in setRefusesAModuleItCannotPinDown,
        // which discover first.
        QTRY_COMPARE_WITH_TIMEOUT(seg1->Log().size(), std::size_t(1), 5000);
        QCOMPARE(seg1->Log().front().bytes.size(), 20);
    }

    void diagnoseCountsRepliesAndWarnsOfForeignSubnets()
    {
        const auto seg1 =
            Start("seg1", Serving({Module, "10.9.8.7/255.255.0.0/02-00-00-00-00-07/77"}));
        const auto seg2 =
            Start("seg2", Serving({"198.51.100.20/255.255.255.0/02-00-00-00-00-01/1"}));
        const Outcome run = RunCli({"diagnose", "--timeout", "1"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QString());
        // Checked line by line, because interface index numbers vary by machine; only lo's index
        // is checked exactly.
        const QStringList lines = run.out.split('\n');
        QCOMPARE(lines.first(), "UDP 4000: free (bound for this check)");
        // Returns the line that starts with start and the two after it, joined. The i + 2 < size
        // bound makes sure three lines are there; if none match, it returns an empty string.
        const auto after = [&](const QString &start) {
            for (qsizetype i = 0; i + 2 < lines.size(); ++i)
                if (lines[i].startsWith(start))
                    return lines.mid(i, 3).join('\n');
            return QString();
        };
        // Loopback is reported, but no request is sent through it.
        QCOMPARE(after("lo "), QString("lo (index 1): up, loopback, cannot broadcast\n"
                                       "  address 127.0.0.1/8\n"
                                       "  no request sent: loopback"));
        // Only the end is compared, because the interface index before the colon varies.
        QVERIFY2(after("seg1-h ").endsWith(": up, can broadcast\n"
                                           "  address 192.0.2.1/24\n"
                                           "  request sent; 2 replies came back"),
                 qPrintable(run.out));
        QVERIFY2(after("seg2-h ").endsWith(": up, can broadcast\n"
                                           "  address 198.51.100.1/24\n"
                                           "  request sent; 1 reply came back"),
                 qPrintable(run.out));
        QVERIFY2(run.out.endsWith(
                     "\nFindings:\n"
                     "warning: seg1-h: Module 02-00-00-00-00-07 (10.9.8.7) answered on seg1-h, "
                     "but its address lies outside every subnet of this computer: its web page "
                     "and any command sent to it will not reach it. Give seg1-h an address in "
                     "10.9.0.0/16 for now (one no other device uses), and remove it afterwards.\n"
                     "  fix: ip addr add 10.9.255.254/16 dev seg1-h\n"
                     "  fix: ip addr del 10.9.255.254/16 dev seg1-h\n"),
                 qPrintable(run.out));
        QCOMPARE(run.out.count("warning:"), 1);
    }

    void diagnoseNamesWhoHoldsTheListenPort()
    {
        // A helper process keeps UDP 4000 bound while this object lives, so both runs below find
        // the port taken.
        harness::PortHolder holder(4000);
        QVERIFY(holder.started());
        const Outcome discover = RunCli({"discover", "--timeout", "0.5"});
        // discover fails with status 1 and names diagnose as the way to find the holder.
        QCOMPARE(discover.status, 1);
        QCOMPARE(discover.err, Me + "Could not bind socket. Address and port are already in use. "
                                    "('vastrel-nerit-cli diagnose' tells which program holds "
                                    "UDP 4000)\n");
        const Outcome run = RunCli({"diagnose", "--timeout", "0.5"});
        // diagnose still runs, but it ends with status 3.
        QCOMPARE(run.status, 3);
        const QStringList lines = run.out.split('\n');
        QCOMPARE(lines.value(0), "UDP 4000: cannot be bound: Could not bind socket. Address and "
                                 "port are already in use.");
        // The holder is reported by its process ID, which must be a number without a leading zero,
        // and by its full command line.
        const QRegularExpression heldBy(
            "^  held on 0\\.0\\.0\\.0:4000 by process [1-9][0-9]* \\(" +
            QRegularExpression::escape(harness::SimulatorPath()) + " hold --port 4000\\)$");
        QVERIFY2(heldBy.match(lines.value(1)).hasMatch(), qPrintable(run.out));
        // The request is still sent, but the replies cannot be counted, because they go to the
        // program that holds the port.
        QVERIFY2(run.out.contains("  request sent; replies not counted: they go to whoever "
                                  "holds UDP 4000\n"),
                 qPrintable(run.out));
    }

    // A sysfs tree as the kernel lays it out for a built-in UART, an unused built-in port,
    // a USB serial adapter, a USB modem and a port of a kind the console does not number.
    void portsReadTheSystemsSerialDevices()
    {
        // The tree is built under a temporary directory, and its path is passed to SerialPorts in
        // place of the system's own.
        QTemporaryDir sys;
        QVERIFY(sys.isValid());
        const QString root = sys.path();
        const QString tty = root + "/class/tty/";
        const QString devices = root + "/devices/";

        // A built-in port with a type file of 4, linked from class/tty the way the kernel links
        // it. It is expected as /dev/ttyS0 with number 1.
        WriteFile(devices + "pnp0/00:04/tty/ttyS0/type", "4");
        Link(devices + "pnp0/00:04", devices + "pnp0/00:04/tty/ttyS0/device");
        Link(devices + "pnp0/00:04/tty/ttyS0", tty + "ttyS0");
        // A built-in port with type 0. It is missing from the expected list.
        WriteFile(devices + "platform/serial8250/tty/ttyS1/type", "0");
        Link(devices + "platform/serial8250", devices + "platform/serial8250/tty/ttyS1/device");
        Link(devices + "platform/serial8250/tty/ttyS1", tty + "ttyS1");
        // A virtual console with only a dev file and no device link. It is also missing from the
        // expected list.
        WriteFile(devices + "virtual/tty/tty0/dev", "4:0");
        Link(devices + "virtual/tty/tty0", tty + "tty0");

        // A USB serial adapter. Its vendor, product, maker, product name and serial number sit two
        // levels above the tty, in the USB device directory.
        const QString ftdi = devices + "pci0000:00/0000:00:14.0/usb1/1-2/";
        WriteFile(ftdi + "idVendor", "0403");
        WriteFile(ftdi + "idProduct", "6001");
        WriteFile(ftdi + "manufacturer", "FTDI");
        WriteFile(ftdi + "product", "FT232R USB UART");
        WriteFile(ftdi + "serial", "A10KZP3X");
        const QString ftdiPort = ftdi + "1-2:1.0/ttyUSB2/";
        WriteFile(ftdiPort + "tty/ttyUSB2/dev", "188:2");
        // The tty's device link points to the USB interface directory, one level below the files
        // written above.
        Link(ftdiPort, ftdiPort + "tty/ttyUSB2/device");
        Link(ftdiPort + "tty/ttyUSB2", tty + "ttyUSB2");

        // A USB modem with vendor and product IDs only, so the expected text fields are empty.
        const QString modem = devices + "pci0000:00/0000:00:14.0/usb1/1-3/";
        WriteFile(modem + "idVendor", "2341");
        WriteFile(modem + "idProduct", "0043");
        WriteFile(modem + "1-3:1.0/tty/ttyACM0/dev", "166:0");
        Link(modem + "1-3:1.0", modem + "1-3:1.0/tty/ttyACM0/device");
        Link(modem + "1-3:1.0/tty/ttyACM0", tty + "ttyACM0");

        // A built-in port of type 1, which the expected list gives number 0.
        WriteFile(devices + "platform/uart-pl011/tty/ttyAMA0/type", "1");
        Link(devices + "platform/uart-pl011", devices + "platform/uart-pl011/tty/ttyAMA0/device");
        Link(devices + "platform/uart-pl011/tty/ttyAMA0", tty + "ttyAMA0");

        using nerit::cli::SerialPort;
        // The order is the order SerialPorts must return: built-in first, then the USB ports, then
        // ttyAMA0. It is not alphabetical.
        const std::vector<SerialPort> expected{
            {"/dev/ttyS0", 1, {}, {}, {}, {}},
            {"/dev/ttyUSB2", 35, "0403:6001", "FTDI", "FT232R USB UART", "A10KZP3X"},
            {"/dev/ttyACM0", 65, "2341:0043", {}, {}, {}},
            {"/dev/ttyAMA0", 0, {}, {}, {}, {}},
        };
        const auto ports = nerit::cli::SerialPorts(root);
        QCOMPARE(ports.size(), expected.size());
        for (std::size_t i = 0; i < ports.size(); ++i) {
            // Device and number are compared separately first, so a failure names the field. The
            // full equality check covers the USB fields.
            QCOMPARE(ports[i].device, expected[i].device);
            QCOMPARE(ports[i].comNumber, expected[i].comNumber);
            QVERIFY(ports[i] == expected[i]);
        }
    }

    // The machine's real ports vary, so only the CSV heading is checked.
    void portsCommandWritesItsListing()
    {
        const Outcome run = RunCli({"ports", "--format", "csv"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out.section('\n', 0, 0),
                 "device,com,access,held_by,usb_id,manufacturer,product,serial_number");
    }

    // Zero-length and 9000-byte datagrams are counted like the 19-byte ones. The standard-output
    // list is not checked here.
    void discoverCountsEveryDatagramThatIsNotAReply()
    {
        const auto seg1 = Start("seg1", Serving({Module}));
        QProcess cli;
        cli.start(Cli, {"discover", "--timeout", "3", "--format", "csv"});
        QTRY_VERIFY_WITH_TIMEOUT(!seg1->Log().empty(), 5000);
        QVERIFY(harness::Send(
            "seg1", {"--to", "192.0.2.1:4000", "--lengths", "0,9000,19", "--count", "3"}));
        QVERIFY(cli.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(cli.readAllStandardError()),
                 Me + "3 datagram(s) that were not 20 bytes long came in and are not listed\n");
    }

    void discoverFlagsTwoModulesWithOneIpInJsonLines()
    {
        const auto seg1 =
            Start("seg1", Serving({Module, "192.0.2.10/255.255.255.0/02-00-00-00-00-09/9",
                                   "192.0.2.11/255.255.255.0/0A-1B-2C-3D-4E-5F/1"}));
        const Outcome run = RunCli({"discover", "--timeout", "0.5", "--format", "jsonl"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, Me + "warning: 192.0.2.10 is the address of 2 modules, "
                               "00-11-22-33-44-55, 02-00-00-00-00-09 (flagged in the list)\n");
        // Builds one expected JSON line with its keys in alphabetical order. An empty conflict
        // means false and []; otherwise it means true and a one-entry list. The first arg call
        // fills %1 and %2, the next fills %3, and the last fills %4 and %5.
        const auto line = [](const QString &conflict, int id, const QString &ip,
                             const QString &mac) {
            return QStringLiteral("{\"conflict\":%1,\"conflict_kind\":%2,\"device_id\":%3,"
                                  "\"interfaces\":[\"seg1-h\"],\"ip\":\"%4\",\"mac\":\"%5\","
                                  "\"mask\":\"255.255.255.0\"}\n")
                .arg(conflict.isEmpty() ? "false" : "true",
                     conflict.isEmpty() ? "[]" : "[\"" + conflict + "\"]")
                .arg(id)
                .arg(ip, mac);
        };
        QCOMPARE(run.out, line("ip", 7, "192.0.2.10", "00-11-22-33-44-55") +
                              line("ip", 9, "192.0.2.10", "02-00-00-00-00-09") +
                              line("", 1, "192.0.2.11", "0A-1B-2C-3D-4E-5F"));
    }

    void discoverExpectsModules_data()
    {
        QTest::addColumn<QString>("expect");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");
        // An hour's timeout: only stopping at the second module ends it within the wait.
        QTest::newRow("enough answered") << "2"
                                         << "3600" << 0 << QString();
        // Only two modules answer, so expecting three fails with status 1 after the 0.5 s wait.
        QTest::newRow("too few in time")
            << "3"
            << "0.5" << 1 << Me + "2 of the 3 modules expected answered within 0.5 s\n";
    }
    void discoverExpectsModules()
    {
        QFETCH(QString, expect);
        QFETCH(QString, timeout);
        const auto seg1 =
            Start("seg1", Serving({Module, "192.0.2.11/255.255.255.0/0A-1B-2C-3D-4E-5F/1"}));
        // Started as a QProcess so a run that does not stop early shows up as a failed
        // waitForFinished rather than an hour-long hang.
        QProcess cli;
        cli.start(Cli, {"discover", "--expect", expect, "--timeout", timeout, "--format", "csv"});
        // Twenty seconds is far less than the 3600 s timeout, so this passes only if the run stops
        // once the expected modules have answered.
        QVERIFY(cli.waitForFinished(20000));
        QTEST(cli.exitCode(), "status");
        QTEST(QString::fromUtf8(cli.readAllStandardError()), "err");
        // The heading and the two module lines, in both rows.
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()).count('\n'), 3);
    }

    void discoverListsWhatCameWhenStopped_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
    }
    // A signal during an hour-long scan must still produce the list of replies already received.
    // The program must then end by that signal.
    void discoverListsWhatCameWhenStopped()
    {
        QFETCH(int, signal);
        // A simulator with no modules, so the only reply is the one injected below.
        const auto seg1 = Start("seg1", {});
        QProcess cli;
        cli.start(Cli, {"discover", "--timeout", "3600", "--format", "csv"});
        QTRY_VERIFY_WITH_TIMEOUT(!seg1->Log().empty(), 5000);
        // --reply makes the simulator send one reply, so one module has answered before the
        // signal.
        QVERIFY(harness::Send("seg1", {"--to", "192.0.2.1:4000", "--reply",
                                       "192.0.2.10/255.255.255.0/00-11-22-33-44-55/7"}));
        QVERIFY(::kill(static_cast<pid_t>(cli.processId()), signal) == 0);
        QVERIFY(cli.waitForFinished(10000));
        // The test expects QProcess to report a crash exit, with the signal number as the exit
        // code.
        QCOMPARE(cli.exitStatus(), QProcess::CrashExit);
        QCOMPARE(cli.exitCode(), signal);
        QCOMPARE(QString::fromUtf8(cli.readAllStandardOutput()),
                 "ip,mask,mac,device_id,interfaces,conflict\n"
                 "192.0.2.10,255.255.255.0,00-11-22-33-44-55,7,seg1-h,false\n");
    }

    // Options take plain decimal numbers only. Exponent, hex, leading space, inf, comma decimal
    // and negative forms are each refused with the text as typed.
    void numbersArePlainDecimal_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        const QString seconds =
            "--timeout needs a number of seconds above 0 and at most 3600: '%1'";
        // Each text builds its own row name and message, so a failure names the form that was
        // accepted.
        for (const QString text : {"1e3", "0x10", " 2", "inf", "2,5", "-1"})
            QTest::newRow(qPrintable("timeout " + text))
                << QStringList{"--timeout", text} << seconds.arg(text);
        // --expect takes whole numbers, so even 2.0 is refused.
        QTest::newRow("expect 2.0")
            << QStringList{"--expect", "2.0"} << "--expect needs a whole number above 0: '2.0'";
        QTest::newRow("expect 0") << QStringList{"--expect", "0"}
                                  << "--expect needs a whole number above 0: '0'";
    }
    // Status 2 for each row, with the discover help hint.
    void numbersArePlainDecimal()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Outcome run = RunCli(QStringList{"discover"} + arguments);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err, Me + message + " (see 'vastrel-nerit-cli discover --help')\n");
    }

    void commandLineErrorsNameTheOptionAsTyped_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // The option is quoted exactly as typed, with one dash or two.
        QTest::newRow("long") << QStringList{"discover", "--bogus"} << "unknown option '--bogus'";
        QTest::newRow("short") << QStringList{"set", "-x"} << "unknown option '-x'";
        // With --bogus=1, the message names only --bogus, without =1.
        QTest::newRow("with a value")
            << QStringList{"apply", "--bogus=1", "plan.csv"} << "unknown option '--bogus'";
        // An option that needs a value and is the last argument is reported as missing its value.
        QTest::newRow("value missing")
            << QStringList{"discover", "--timeout"} << "missing value after '--timeout'";
        QTest::newRow("serial send")
            << QStringList{"serial", "send", "--bogus", "1", "AT"} << "unknown option '--bogus'";
    }
    // The help named must be that of the subcommand that failed.
    void commandLineErrorsNameTheOptionAsTyped()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        const Outcome run = RunCli(arguments);
        QCOMPARE(run.status, 2);
        // The help named is the command's own, both words of serial send included.
        const QString command = arguments.first() == "serial" ? "serial send" : arguments.first();
        QCOMPARE(run.err, Me + message + " (see 'vastrel-nerit-cli " + command + " --help')\n");
    }

    // What --list-formats prints is what --format takes: the completion offers that list.
    void formatsListedAreTheFormatsTaken_data()
    {
        // The words that choose the subcommand; serial send is two words.
        QTest::addColumn<QStringList>("command");
        // What the command needs besides, to get as far as reading --format.
        QTest::addColumn<QStringList>("rest");
        // What --list-formats must print, one format per line.
        QTest::addColumn<QString>("listed");
        // A format the command must refuse.
        QTest::addColumn<QString>("refused");
        QTest::addColumn<QString>("message");
        // discover, apply and ports take all four formats.
        const QString all = "table\ncsv\njson\njsonl\n";
        const QString allText = "--format is table, csv, json or jsonl, not '%1'";
        QTest::newRow("discover")
            << QStringList{"discover"} << QStringList{} << all << "xml" << allText.arg("xml");
        QTest::newRow("apply") << QStringList{"apply"} << QStringList{"plan.csv"} << all << "yaml"
                               << allText.arg("yaml");
        QTest::newRow("ports")
            << QStringList{"ports"} << QStringList{} << all << "JSON" << allText.arg("JSON");
        // diagnose and set take only table and json, and the message lists just those.
        QTest::newRow("diagnose jsonl") << QStringList{"diagnose"} << QStringList{}
                                        << "table\njson\n" << "jsonl"
                                        << "--format is table or json, not 'jsonl'";
        QTest::newRow("diagnose csv") << QStringList{"diagnose"} << QStringList{}
                                      << "table\njson\n" << "csv"
                                      << "--format is table or json, not 'csv'";
        QTest::newRow("set") << QStringList{"set"} << QStringList{} << "table\njson\n" << "csv"
                             << "--format is table or json, not 'csv'";
        // serial send takes jsonl but not csv.
        QTest::newRow("serial send")
            << QStringList{"serial", "send"} << QStringList{"1", "AT"} << "table\njson\njsonl\n"
            << "csv" << "--format is table, json or jsonl, not 'csv'";
    }
    // The list comes from --list-formats. That option must work, must not appear in --help, and
    // must list exactly the formats --format accepts.
    void formatsListedAreTheFormatsTaken()
    {
        QFETCH(QStringList, command);
        QFETCH(QStringList, rest);
        QFETCH(QString, listed);
        QFETCH(QString, refused);
        QFETCH(QString, message);
        const Outcome list = RunCli(command + QStringList{"--list-formats"});
        QCOMPARE(list.status, 0);
        QCOMPARE(list.out, listed);
        QCOMPARE(list.err, QString());
        const Outcome help = RunCli(command + QStringList{"--help"});
        QCOMPARE(help.status, 0);
        QVERIFY2(help.out.contains("--format"), qPrintable(help.out));
        QVERIFY2(!help.out.contains("list-formats"), qPrintable(help.out));
        // rest supplies the other required arguments, so the run gets as far as checking --format.
        const Outcome run = RunCli(command + rest + QStringList{"--format", refused});
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err, Me + message + " (see 'vastrel-nerit-cli " + command.join(' ') +
                              " --help')\n");
    }

    // Values that would leave a module unreachable or clash with another module are refused with
    // status 1. The same command with --force sends them all the same.
    void setRefusesValuesThatStrandAModule_data()
    {
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<QString>("problems");
        // A third module that answers too, for the rows that need one.
        QTest::addColumn<QString>("third");
        QTest::newRow("mask with a hole")
            << QStringList{"--new-mask", "255.0.255.0"}
            << "--new-mask 255.0.255.0: its ones are not contiguous" << QString();
        QTest::newRow("mask of ones")
            << QStringList{"--new-mask", "255.255.255.255"}
            << "--new-mask 255.255.255.255: a mask of all ones leaves no other address on the "
               "segment"
            << QString();
        QTest::newRow("broadcast mac")
            << QStringList{"--new-mac", "FF-FF-FF-FF-FF-FF"}
            << "--new-mac FF-FF-FF-FF-FF-FF: it is the broadcast address" << QString();
        QTest::newRow("zero mac") << QStringList{"--new-mac", "00-00-00-00-00-00"}
                                  << "--new-mac 00-00-00-00-00-00: it is all zeros" << QString();
        QTest::newRow("unspecified ip")
            << QStringList{"--new-ip", "0.0.0.0"}
            << "--new-ip 0.0.0.0: it is the unspecified address" << QString();
        QTest::newRow("broadcast of the module's subnet")
            << QStringList{"--new-ip", "192.0.2.255"}
            << "--new-ip 192.0.2.255: it is the broadcast address of its subnet 192.0.2.0/24"
            << QString();
        QTest::newRow("network of the subnet under the new mask")
            << QStringList{"--new-ip", "192.0.2.128", "--new-mask", "255.255.255.128"}
            << "--new-ip 192.0.2.128: it is the network address of its subnet 192.0.2.128/25"
            << QString();
        QTest::newRow("a new mask alone that makes the address the network address")
            << QStringList{"--new-mask", "255.255.255.254"}
            << "--new-mask 255.255.255.254: it makes the module's address 192.0.2.10 the "
               "network address of its subnet 192.0.2.10/31"
            << QString();
        QTest::newRow("an address another module answers with")
            << QStringList{"--new-ip", "192.0.2.11"}
            << "--new-ip 192.0.2.11: module 0A-1B-2C-3D-4E-5F answers with it already"
            << QString();
        // Both problems are reported, one line each, in the order IP then MAC. 01 is odd, so the
        // MAC is multicast.
        QTest::newRow("two at once")
            << QStringList{"--new-ip", "127.0.0.1", "--new-mac", "01-00-5E-00-00-01"}
            << "--new-ip 127.0.0.1: it is a loopback address (127.0.0.0/8)\n"
               "--new-mac 01-00-5E-00-00-01: it is a multicast address (its first byte is odd)"
            << QString();
        // Only this row adds a third module, at Module's IP and mask. The message names that
        // module as one that would take the MAC change too.
        QTest::newRow("a MAC change that a module at the same address would take")
            << QStringList{"--new-mac", "02-00-00-00-00-0A"}
            << "--new-mac 02-00-00-00-00-0A: module 02-00-00-00-00-09 answers with the same IP "
               "address and mask, 192.0.2.10 255.255.255.0, and would take the MAC change too"
            << "192.0.2.10/255.255.255.0/02-00-00-00-00-09/9";
    }
    // Each row runs twice, first without --force and then with it.
    void setRefusesValuesThatStrandAModule()
    {
        QFETCH(QStringList, changes);
        QFETCH(QString, problems);
        QFETCH(QString, third);
        // The second module is always present, for the clash row.
        QStringList modules{Module, "192.0.2.11/255.255.255.0/0A-1B-2C-3D-4E-5F/1"};
        if (!third.isEmpty())
            modules << third;
        const auto seg1 = Start("seg1", Serving(modules));
        const QStringList set{"set", "--mac", "00-11-22-33-44-55", "--timeout", "0.5"};
        const Outcome run = RunCli(set + changes);
        QString expected;
        // Each problem line gets the same prefix as any standard-error line.
        for (const QString &line : problems.split('\n'))
            expected += Me + line + '\n';
        QCOMPARE(run.err, expected + Me + "nothing was sent; --force sends it all the same\n");
        QCOMPARE(run.status, 1);
        // The refused run must not have sent any command.
        QCOMPARE(CommandsIn(*seg1), QList<QByteArray>{});

        // With --force, the same problem lines appear, followed by a note that the program is
        // sending anyway, and the status is 0.
        const Outcome forced = RunCli(set + changes + QStringList{"--force"});
        QCOMPARE(forced.err, expected + Me + "--force: sending all the same\n");
        QCOMPARE(forced.status, 0);
        // Only checks that at least one command arrived; the exact bytes are covered elsewhere.
        QTRY_VERIFY_WITH_TIMEOUT(!CommandsIn(*seg1).isEmpty(), 5000);
    }

    // --ip chooses the module by its address. If --mac is also given, both must belong to the same
    // module.
    void setChoosesTheModuleByIp_data()
    {
        QTest::addColumn<QStringList>("choice");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QList<QByteArray>>("sent");
        const QList<QByteArray> toSecond{Command("3a", NewIp, OldMask, NewMac)};
        QTest::newRow("by ip") << QStringList{"--ip", "192.0.2.11"} << QString() << toSecond;
        QTest::newRow("by ip and mac")
            << QStringList{"--ip", "192.0.2.11", "--mac", "0A-1B-2C-3D-4E-5F"} << QString()
            << toSecond;
        QTest::newRow("an ip two modules answer with")
            << QStringList{"--ip", "192.0.2.10"}
            << "IP address 192.0.2.10 is answered by 2 modules (00-11-22-33-44-55, "
               "02-00-00-00-00-09), so it does not name one; choose by --mac; nothing was sent"
            << QList<QByteArray>{};
        // Each address belongs to a module, but not the same module, so nothing matches both.
        QTest::newRow("ip and mac of different modules")
            << QStringList{"--ip", "192.0.2.11", "--mac", "00-11-22-33-44-55"}
            << "no module answered with both MAC address 00-11-22-33-44-55 and IP address "
               "192.0.2.11 within 0.5 s; nothing was sent"
            << QList<QByteArray>{};
    }
    void setChoosesTheModuleByIp()
    {
        QFETCH(QStringList, choice);
        QFETCH(QString, err);
        QFETCH(QList<QByteArray>, sent);
        const auto seg1 =
            Start("seg1", Serving({Module, "192.0.2.10/255.255.255.0/02-00-00-00-00-09/9",
                                   "192.0.2.11/255.255.255.0/0A-1B-2C-3D-4E-5F/1"}));
        const Outcome run =
            RunCli(QStringList{"set", "--new-ip", "192.0.2.20", "--timeout", "0.5"} + choice);
        // An expected error gets the prefix and a newline; no error means empty standard error and
        // status 0.
        QCOMPARE(run.err, err.isEmpty() ? err : Me + err + '\n');
        QCOMPARE(run.status, err.isEmpty() ? 0 : 1);
        // Another request makes sure anything the run sent has arrived.
        QCOMPARE(RunCli({"discover", "--timeout", "0.2"}).status, 0);
        // Two requests, one from the run and one from the discover above, plus one datagram for
        // each expected command.
        QTRY_COMPARE_WITH_TIMEOUT(seg1->Log().size(), std::size_t(2 + sent.size()), 5000);
        QCOMPARE(CommandsIn(*seg1), sent);
    }

    // --dry-run lists each datagram with its interface, in send order, and sends nothing.
    void setDryRunPrintsTheDatagrams()
    {
        const auto seg1 = Start("seg1", Serving({Module}));
        const Outcome run =
            RunCli({"set", "--mac", "00-11-22-33-44-55", "--new-ip", "192.0.2.20", "--new-mac",
                    "0A-1B-2C-3D-4E-5F", "--dry-run", "--timeout", "0.5"});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        // Only the end is compared; the summary above it is the one verifyWaitsForTheNewValues
        // checks.
        QVERIFY2(
            run.out.endsWith(
                "Would send (dry run, nothing sent), interface and datagram:\n"
                "seg1-h  43 21 30 3c c0 00 02 0a ff ff ff 00 0a 1b 2c 3d 4e 5f 00 00 00 00\n"
                "seg1-h  43 21 30 3a c0 00 02 14 ff ff ff 00 0a 1b 2c 3d 4e 5f 00 00 00 00\n"),
            qPrintable(run.out));
        QCOMPARE(RunCli({"discover", "--timeout", "0.2"}).status, 0);
        // Two requests and nothing else: one from the dry run and one from the discover above.
        QTRY_COMPARE_WITH_TIMEOUT(seg1->Log().size(), std::size_t(2), 5000);
        QCOMPARE(CommandsIn(*seg1), QList<QByteArray>{});
    }

    // Watch mode prints one line per event: appeared, changed, or gone.
    void discoverWatchTellsWhatAppearsChangesAndGoes_data()
    {
        QTest::addColumn<QString>("format");
        // Each line that is to come, in order; TIME stands for the time it says.
        QTest::addColumn<QStringList>("expected");
        // The seg2 module's fields, with its event in %1, ending with the time.
        const QString m2 = R"("device_id":1,"event":"%1","interfaces":["seg2-h"],)"
                           R"("ip":"198.51.100.20","mac":"02-00-00-00-00-01",)"
                           R"("mask":"255.255.255.0","time":"TIME"})";
        // The seg1 module's fields, with its event in %1 and its IP in %2. The time or old block
        // that follows depends on the row.
        const QString m1 = R"("device_id":7,"event":"%1","interfaces":["seg1-h"],)"
                           R"("ip":"%2","mac":"00-11-22-33-44-55","mask":"255.255.255.0",)";
        // JSON lines list their keys alphabetically, so the conflict fields come first.
        const QString none = R"({"conflict":false,"conflict_kind":[],)";
        QTest::newRow("jsonl")
            << "jsonl"
            << QStringList{none + m1.arg("appeared", "192.0.2.10") + R"("time":"TIME"})",
                           none + m2.arg("appeared"),
                           none + m1.arg("changed", "192.0.2.20") + R"("old":)" + none +
                               R"("device_id":7,"interfaces":["seg1-h"],"ip":"192.0.2.10",)"
                               R"("mac":"00-11-22-33-44-55","mask":"255.255.255.0"},)"
                               R"("time":"TIME"})",
                           none + m2.arg("gone")};
        // The heading gives Time 31 columns. A changed address is shown as old -> new in the IP
        // column, and the columns after it shift right.
        QTest::newRow("table")
            << "table"
            << QStringList{"Time" + QString(27, ' ') +
                               "Event     IP Address       Subnet Mask      MAC Address        "
                               "Device ID  Interface       Conflict",
                           "TIME  appeared  192.0.2.10       255.255.255.0    00-11-22-33-44-55  "
                           "7          seg1-h          no",
                           "TIME  appeared  198.51.100.20    255.255.255.0    02-00-00-00-00-01  "
                           "1          seg2-h          no",
                           "TIME  changed   192.0.2.10 -> 192.0.2.20  255.255.255.0    "
                           "00-11-22-33-44-55  7          seg1-h          no",
                           "TIME  gone      198.51.100.20    255.255.255.0    02-00-00-00-00-01  "
                           "1          seg2-h          no"};
    }
    // Each step waits for the line it should cause before going on, so the events come in a known
    // order.
    void discoverWatchTellsWhatAppearsChangesAndGoes()
    {
        QFETCH(QString, format);
        QFETCH(QStringList, expected);
        const auto seg1 = Start("seg1", Serving({Module}));
        QProcess cli;
        // Five missed scans before a module is gone, so a slow scan on a loaded machine does
        // not make one go.
        cli.start(Cli, {"discover", "--watch", "--interval", "0.2", "--missed", "5", "--format",
                        format});
        QString out;
        // Adds whatever output is now available to out and returns the count of complete lines so
        // far. The QTRY macros call this again on each retry.
        const auto lines = [&] {
            out += QString::fromUtf8(cli.readAllStandardOutput());
            return out.count('\n');
        };
        // The table form begins with a heading line, while jsonl has none.
        const qsizetype heading = format == "table" ? 1 : 0;
        // First event: the seg1 module appears.
        QTRY_COMPARE_WITH_TIMEOUT(lines(), heading + 1, 10000);
        // Starting seg2 after the first scan makes its module appear as a separate, later event.
        const auto seg2 =
            Start("seg2", Serving({"198.51.100.20/255.255.255.0/02-00-00-00-00-01/1"}));
        QTRY_COMPARE_WITH_TIMEOUT(lines(), heading + 2, 10000);
        QVERIFY(harness::Send("seg1", {"--to", "192.0.2.10:36", "--hex",
                                       Command("3a", NewIp, OldMask, OldMac).toHex()}));
        QTRY_COMPARE_WITH_TIMEOUT(lines(), heading + 3, 10000);
        // Stopping the simulator makes its module stop answering. After the missed scans, it is
        // reported as gone.
        seg2->Stop();
        QTRY_COMPARE_WITH_TIMEOUT(lines(), heading + 4, 10000);

        // In watch mode, SIGINT ends the program normally with status 0. This differs from the
        // single scan stopped in discoverListsWhatCameWhenStopped.
        QVERIFY(::kill(static_cast<pid_t>(cli.processId()), SIGINT) == 0);
        QVERIFY(cli.waitForFinished(10000));
        QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
        QCOMPARE(cli.exitCode(), 0);
        // Reads any output still waiting.
        lines();
        QVERIFY2(out.endsWith('\n'), qPrintable(out));
        // The last newline is dropped before splitting, so split gives no empty last element.
        const QStringList got = out.chopped(1).split('\n');
        QCOMPARE(got.size(), expected.size());
        // An ISO date and time with milliseconds and either Z or an offset, captured as group 1.
        // The trailing " *" absorbs the table's padding, which differs in width between a Z time
        // and an offset time.
        const QString time = R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)) *)";
        for (qsizetype i = 0; i < got.size(); ++i) {
            // The expected line is escaped as literal text, and TIME is then replaced with the
            // time pattern.
            const QRegularExpression pattern(
                "^" + QRegularExpression::escape(expected[i]).replace("TIME", time) + "$");
            const auto match = pattern.match(got[i]);
            QVERIFY2(match.hasMatch(), qPrintable(got[i]));
            if (expected[i].contains("TIME")) {
                // The captured time must parse as ISO and be within two minutes of now.
                const QDateTime when = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
                QVERIFY2(qAbs(when.secsTo(QDateTime::currentDateTime())) < 120,
                         qPrintable(match.captured(1)));
            }
        }
        QCOMPARE(QString::fromUtf8(cli.readAllStandardError()), QString());
    }

    // A full disk under standard output or the log: said on standard error, exit 1. A pipe
    // its reader closed stays quiet, as ever.
    void outputsThatCannotBeWritten_data()
    {
        // The word PORT in arguments is replaced by the first line the converter simulator prints.
        QTest::addColumn<QStringList>("arguments"); // PORT: the converter simulator's line
        QTest::addColumn<QByteArray>("input");
        // An empty value leaves standard output on its pipe, for the rows where only the log goes
        // to /dev/full.
        QTest::addColumn<QString>("output"); // where standard output goes
        // The name the error message gives to what could not be written.
        QTest::addColumn<QString>("said");
        // Writing to /dev/full fails with "No space left on device".
        const QString full = QStringLiteral("/dev/full");
        const QString out = QStringLiteral("standard output");
        const QString log = QStringLiteral("the log /dev/full");
        QTest::newRow("discover csv")
            << QStringList{"discover", "--format", "csv", "--timeout", "0.3"} << QByteArray()
            << full << out;
        // Help text written to a full output is an error too.
        QTest::newRow("discover --help")
            << QStringList{"discover", "--help"} << QByteArray() << full << out;
        QTest::newRow("ports") << QStringList{"ports", "/dev/null", "--format", "json"}
                               << QByteArray() << full << out;
        QTest::newRow("serial send")
            << QStringList{"serial", "send", "PORT", "AT"} << QByteArray() << full << out;
        QTest::newRow("serial send --log")
            << QStringList{"serial", "send", "PORT", "AT", "--log", full} << QByteArray()
            << QString() << log;
        // input goes to the program's standard input, which is closed after it is written.
        QTest::newRow("console") << QStringList{"console", "PORT"} << QByteArray("AT\n") << full
                                 << out;
        QTest::newRow("console --log") << QStringList{"console", "PORT", "--log", full}
                                       << QByteArray("AT\n") << QString() << log;
    }
    void outputsThatCannotBeWritten()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, output);
        QFETCH(QString, said);
        const auto seg1 = Start("seg1", Serving({Module}));
        QProcess converter;
        // The converter simulator starts only for rows that use a serial port. Its first output
        // line names the port, and that line replaces PORT.
        if (arguments.contains("PORT")) {
            converter.start(QStringLiteral(NERIT_CONVERTER_SIM));
            QVERIFY(converter.waitForStarted() && converter.waitForReadyRead(10000));
            arguments.replace(arguments.indexOf("PORT"),
                              QString::fromLocal8Bit(converter.readLine().trimmed()));
        }
        QProcess cli;
        // The program's standard output is sent to the file only when the row names one.
        if (!output.isEmpty())
            cli.setStandardOutputFile(output);
        cli.start(Cli, arguments);
        QVERIFY(cli.waitForStarted());
        cli.write(input);
        // Closing standard input tells console that no more input is coming.
        cli.closeWriteChannel();
        QVERIFY(cli.waitForFinished(20000));
        converter.terminate();
        converter.waitForFinished(10000);
        const QString err = QString::fromLocal8Bit(cli.readAllStandardError());
        // The message must come last on standard error and must appear only once, with status 1.
        QVERIFY2(err.endsWith(Me + said + " could not be written: No space left on device\n"),
                 qPrintable(err));
        QCOMPARE(err.count(" could not be written"), 1);
        QCOMPARE(cli.exitCode(), 1);
    }

    // The pipe's reader, true, exits without reading. The program must then say nothing and still
    // exit with status 0.
    void outputCutShortByItsReaderStaysQuiet()
    {
        const auto seg1 = Start("seg1", Serving({Module}));
        QProcess shell;
        // The reader is gone before the companion writes its first byte.
        shell.start("bash", {"-c",
                             R"({ sleep 0.3; "$0" discover --format csv --timeout 0.3; )"
                             R"(echo "status $?" >&2; } | true)",
                             Cli});
        QVERIFY(shell.waitForFinished(20000));
        QCOMPARE(QString::fromLocal8Bit(shell.readAllStandardError()), QString("status 0\n"));
    }

    // The one interface watched goes down or away: said once, without the socket's own
    // errors, its module gone after the missed scans; said again when it is back.
    void watchFollowsANamedInterface_data()
    {
        QTest::addColumn<QStringList>("takeAway");
        QTest::addColumn<bool>("bringBack");
        QTest::addColumn<QStringList>("notes");
        // A downed link is reported as down or without an IPv4 address, with the missed-scan count
        // from --missed.
        const QString down = Me + "interface seg3-h is down or has no IPv4 address to "
                                  "broadcast from; its modules are gone after 3 missed scans";
        QTest::newRow("link down, then up")
            << QStringList{"netharness", "link", "seg3", "down"} << true
            << QStringList{down, Me + "interface seg3-h is back; scanning through it again"};
        QTest::newRow("link removed")
            << QStringList{"ip", "link", "del", "seg3-h"} << false
            << QStringList{Me + "interface seg3-h is gone; its modules are gone after 3 missed "
                                "scans"};
    }
    void watchFollowsANamedInterface()
    {
        QFETCH(QStringList, takeAway);
        QFETCH(bool, bringBack);
        QFETCH(QStringList, notes);
        QVERIFY(harness::Run({"segment", "seg3", "203.0.113.1/24", "203.0.113.10/24"}));
        // The guard removes seg3 when the test returns, including when a check fails.
        const auto removeSegment = qScopeGuard([] { harness::Run({"remove", "seg3"}); });
        auto sim = Start("seg3", Serving({"203.0.113.10/255.255.255.0/02-00-00-00-00-03/3"}));
        QProcess cli;
        cli.start(Cli, {"discover", "--watch", "--interface", "seg3-h", "--interval", "0.2",
                        "--missed", "3", "--format", "jsonl"});
        QString out;
        // Adds new output to out, then returns the event field of each complete JSON line so far.
        const auto events = [&] {
            out += QString::fromUtf8(cli.readAllStandardOutput());
            QStringList found;
            for (const QString &line : out.split('\n', Qt::SkipEmptyParts))
                found << QJsonDocument::fromJson(line.toUtf8()).object().value("event").toString();
            return found;
        };
        QTRY_COMPARE_WITH_TIMEOUT(events(), QStringList{"appeared"}, 10000);
        // The first word picks the tool: "netharness" runs the rest through harness::Run, and any
        // other first word is run as a command with the rest as its arguments.
        if (takeAway.first() == "netharness")
            QVERIFY(harness::Run(takeAway.mid(1)));
        else
            QCOMPARE(QProcess::execute(takeAway.first(), takeAway.mid(1)), 0);
        // The module goes after its missed scans, not as soon as the link goes away.
        QTRY_COMPARE_WITH_TIMEOUT(events(), (QStringList{"appeared", "gone"}), 10000);
        // Bringing the link back makes the module appear again as a new event.
        if (bringBack) {
            QVERIFY(harness::Run({"link", "seg3", "up"}));
            QTRY_COMPARE_WITH_TIMEOUT(events(), (QStringList{"appeared", "gone", "appeared"}),
                                      10000);
        }
        QVERIFY(::kill(static_cast<pid_t>(cli.processId()), SIGINT) == 0);
        QVERIFY(cli.waitForFinished(10000));
        QCOMPARE(cli.exitCode(), 0);
        // Only the interface notes appear on standard error, with no socket errors between them.
        QCOMPARE(QString::fromUtf8(cli.readAllStandardError()), notes.join('\n') + '\n');
    }

    // Options that belong to a single scan are refused with --watch, and --interval is refused
    // without it. All give status 2 with nothing on standard output.
    void discoverWatchRefusesOptionsOfOneScan_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("err");
        QTest::newRow("timeout") << QStringList{"--watch", "--timeout", "1"}
                                 << "--timeout does not go with --watch (--interval sets how "
                                    "long each scan waits)";
        QTest::newRow("expect") << QStringList{"--watch", "--expect", "2"}
                                << "--expect does not go with --watch (--interval sets how "
                                   "long each scan waits)";
        // Watch mode takes only table and jsonl.
        QTest::newRow("csv") << QStringList{"--watch", "--format", "csv"}
                             << "--format is table or jsonl, not 'csv'";
        QTest::newRow("interval alone")
            << QStringList{"--interval", "1"} << "--interval goes with --watch only";
        QTest::newRow("missed 0") << QStringList{"--watch", "--missed", "0"}
                                  << "--missed needs a whole number above 0: '0'";
    }
    void discoverWatchRefusesOptionsOfOneScan()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, err);
        const Outcome run = RunCli(QStringList{"discover"} + arguments);
        QCOMPARE(run.status, 2);
        QCOMPARE(run.err, Me + err + " (see 'vastrel-nerit-cli discover --help')\n");
        QCOMPARE(run.out, QString());
    }

    // Each row prepares a network scenario in which the system drops replies or lets them through.
    // Standard output and standard error are matched against regular expressions.
    void discoverTellsOfRepliesTheSystemDropped_data()
    {
        QTest::addColumn<QString>("scenario");
        // Patterns for standard output and standard error.
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        const QString header = "ip,mask,mac,device_id,interfaces,conflict\n";
        // One module line, escaped for the pattern.
        const QString module =
            R"(203\.0\.113\.2,255\.255\.255\.240,02-00-00-00-00-01,1,d-h,false\n)";
        // %1 is the cause of the drop. \d+ and repl(y|ies) allow any count of dropped replies.
        const QString dropped = Me + R"(the system dropped \d+ repl(y|ies) during this scan )"
                                     R"(\(%1\); run 'vastrel-nerit-cli diagnose' to see why\n)";
        // The line the program prints when nothing answered within the one-second scan.
        const QString none = Me + R"(no module answered within 1 s\n)";
        // With nothing dropped, the module is listed and standard error is empty.
        QTest::newRow("clean scan") << "in order" << header + module << QString();
        // The reverse-path filter drops the reply, so only the heading is listed, followed by the
        // drop note and the no-answer line.
        QTest::newRow("reverse path")
            << "strict reverse path" << header << dropped.arg("reverse-path filter") + none;
        // What the program read before the queue filled, if anything, is listed.
        QTest::newRow("full receive queue")
            << "full receive queue" << header + "(" + module + ")?"
            << dropped.arg("full receive queue") + "(" + none + ")?";
    }
    // The scan ends with status 0 even when replies were dropped; the drop is reported only on
    // standard error.
    void discoverTellsOfRepliesTheSystemDropped()
    {
        QFETCH(QString, scenario);
        // Prepare must succeed before the program starts. DuringScan then acts while the program
        // is scanning.
        scenarios::Scenario made(scenario);
        QVERIFY2(made.Prepare(), qPrintable(made.failure()));
        QProcess cli;
        // The scenario supplies the interface options to append.
        cli.start(Cli, QStringList{"discover", "--timeout", "1", "--format", "csv"} +
                           made.interfaceArguments());
        QVERIFY(cli.waitForStarted());
        QVERIFY2(made.DuringScan(cli), qPrintable(made.failure()));
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 0);
        QFETCH(QString, out);
        QFETCH(QString, err);
        const QString listed = QString::fromUtf8(cli.readAllStandardOutput());
        const QString told = QString::fromUtf8(cli.readAllStandardError());
        // Both patterns are anchored at both ends, so the whole output must match.
        QVERIFY2(QRegularExpression("^" + out + "$").match(listed).hasMatch(), qPrintable(listed));
        QVERIFY2(QRegularExpression("^" + err + "$").match(told).hasMatch(), qPrintable(told));
    }

    // Scans as "IP.MAC" pairs (last byte of each, on 192.0.2.0/24 and 02-00-00-00-00-xx);
    // a scan starting with "partial" was cut short by a signal.
    void watchTellsEachModuleOnce_data()
    {
        // One list per scan, each item an "IP.MAC" pair, or "partial" for a scan that was cut
        // short.
        QTest::addColumn<QList<QStringList>>("scans");
        // Expected events as "scan-number kind address". A changed address is written as old ->
        // new, and " flagged" marks a module in conflict.
        QTest::addColumn<QStringList>("events");
        // Seen in scan 1, missed in 2 and 3, seen in 4, then missed in 5, 6 and 7. It goes only at
        // scan 7, on the third miss in a row.
        QTest::newRow("one lost reply is not a departure")
            << QList<QStringList>{{"10.1"}, {}, {}, {"10.1"}, {}, {}, {}}
            << QStringList{"1 appeared 192.0.2.10", "7 gone 192.0.2.10"};
        // Missed in scans 2, 3 and 4, so it goes at 4, and it appears again at 5.
        QTest::newRow("back after it went")
            << QList<QStringList>{{"10.1"}, {}, {}, {}, {"10.1"}}
            << QStringList{"1 appeared 192.0.2.10", "4 gone 192.0.2.10", "5 appeared 192.0.2.10"};
        // Same MAC ending 1 with a new address, so it is reported as changed rather than gone and
        // appeared.
        QTest::newRow("a new address is the same module")
            << QList<QStringList>{{"10.1", "11.2"}, {"20.1", "11.2"}}
            << QStringList{"1 appeared 192.0.2.10", "1 appeared 192.0.2.11",
                           "2 changed 192.0.2.10 -> 192.0.2.20"};
        // ...10 is missed in scans 2 and 3, the partial scan 4 does not count, and scan 5 is the
        // third miss, so it goes at 5.
        QTest::newRow("a scan cut short counts no one as missed")
            << QList<QStringList>{{"10.1", "11.2"}, {"11.2"}, {"11.2"}, {"partial"}, {"11.2"}}
            << QStringList{"1 appeared 192.0.2.10", "1 appeared 192.0.2.11", "5 gone 192.0.2.10"};
        // A second module with a copied MAC address is one more, not a change of the first;
        // both are flagged while both answer.
        QTest::newRow("one MAC address, two modules")
            << QList<QStringList>{{"10.1"}, {"10.1", "30.1"}, {"10.1"}}
            << QStringList{"1 appeared 192.0.2.10", "2 changed 192.0.2.10 flagged",
                           "2 appeared 192.0.2.30 flagged", "3 changed 192.0.2.10",
                           "3 gone 192.0.2.30 flagged"};
    }
    // Runs ModuleWatch directly, with no network, by turning each scan into sightings and
    // recording each event it returns.
    void watchTellsEachModuleOnce()
    {
        QFETCH(QList<QStringList>, scans);
        // With 3, the rows show a module going on its third missed complete scan in a row.
        nerit::cli::ModuleWatch watch(3);
        QStringList events;
        for (qsizetype n = 0; n < scans.size(); ++n) {
            std::vector<nerit::Sighting> sightings;
            for (const QString &pair : scans[n]) {
                if (pair == "partial")
                    continue;
                nerit::DiscoveryReply reply{
                    {192, 0, 2, std::uint8_t(pair.section('.', 0, 0).toInt())},
                    {255, 255, 255, 0},
                    {2, 0, 0, 0, 0, std::uint8_t(pair.section('.', 1).toInt())},
                    1};
                // Every sighting is on seg1-h.
                sightings.push_back({reply, "seg1-h", 2});
            }
            // A scan containing "partial" contributes no sightings and is passed as incomplete.
            const bool complete = !scans[n].contains("partial");
            // The scan's sightings are merged into listed modules first; Update compares them with
            // the previous state and returns that scan's events.
            for (const auto &e : watch.Update(nerit::MergeSightings(sightings), complete)) {
                const auto ip = [](const nerit::ListedModule &m) {
                    return nerit::FormatDotted(m.reply.IpAddress);
                };
                const QString kind = e.kind == nerit::cli::WatchEvent::Kind::Appeared  ? "appeared"
                                     : e.kind == nerit::cli::WatchEvent::Kind::Changed ? "changed"
                                                                                       : "gone";
                QString line = QString::number(n + 1) + ' ' + kind + ' ';
                if (e.before && !(e.before->reply == e.module.reply))
                    line += ip(*e.before) + " -> ";
                events << line + ip(e.module) + (e.module.conflicting ? " flagged" : "");
            }
        }
        // Compares the collected lines with the row's events column.
        QTEST(events, "events");
    }
};

// QTEST_GUILESS_MAIN runs these tests without a GUI application object.
QTEST_GUILESS_MAIN(CliTest)
#include "tst_cli.moc"
