/*
 * Tests the firewall part of the diagnosis, which answers whether UDP replies to port 4000 on the
 * lab-h interface are turned away. JudgeRules reads an nft JSON ruleset, optionally with its text
 * listing, and returns findings with an explanation, at most one fix and a check command;
 * TraceReader turns nft monitor trace lines into counted replies; CommandText prints a Command as
 * a shell line; Diagnose weighs a whole Observation. The helpers above the class build rulesets
 * for table t from JSON fragments, with "%f" replaced by the family only once every object has
 * been joined.
 */
#include "Diagnosis.h"
#include "Trace.h"
#include "Wording.h"

#include <QRegularExpression>
#include <QTest>
#include <algorithm>

// QTest data columns can hold only types registered with the meta-type system.
Q_DECLARE_METATYPE(std::vector<nerit::diagnosis::TracedReplies>)
Q_DECLARE_METATYPE(nerit::diagnosis::Command)

namespace {

// A ruleset as "nft -j list ruleset" prints it: table t, of family `family`, with the
// objects given (each a JSON object's text, "%f" standing for the family).
QByteArray Rules(const QStringList &objects, const QString &family = "inet")
{
    // The array opens with the metainfo and the table object; each further object is appended
    // after a comma, so Rules({}) yields just those two.
    QString json = R"({"nftables":[{"metainfo":{"json_schema_version":1}},)"
                   R"({"table":{"family":"%f","name":"t","handle":1}})";
    for (const QString &object : objects)
        json += "," + object;
    // "%f" is replaced in every joined object at once, then the array and the outer object are
    // closed.
    return json.replace("%f", family).append("]}").toUtf8();
}

// Without a hook it is a regular chain, reachable only by jump or goto, with no type or policy;
// with a hook it is a base chain of filter type at priority 0 with the given policy.
QString Chain(const QString &name, const QString &hook = {}, const QString &policy = "accept")
{
    if (hook.isEmpty())
        return QString(R"({"chain":{"family":"%f","table":"t","name":"%1","handle":1}})")
            .arg(name);
    return QString(R"({"chain":{"family":"%f","table":"t","name":"%1","handle":2,"type":"filter",)"
                   R"("hook":"%2","prio":0,"policy":"%3"}})")
        .arg(name, hook, policy);
}

// The chained arg calls fill %1 with the chain, %2 with the handle and %3 with the comma-separated
// expressions.
QString Rule(const QString &chain, int handle, const QString &expressions)
{
    return QString(R"({"rule":{"family":"%f","table":"t","chain":"%1","handle":%2,"expr":[%3]}})")
        .arg(chain)
        .arg(handle)
        .arg(expressions);
}

// The right side may be a port number, a "@name" set reference or an anonymous set object, as the
// rows below use it.
const QString DportIs = R"({"match":{"op":"==","left":{"payload":{"protocol":"udp",)"
                        R"("field":"dport"}},"right":%1}})";
const QString Drop = R"({"drop":null})";
const QString Accept = R"({"accept":null})";

QString Dport(const QString &right)
{
    return DportIs.arg(right);
}

// data is either "@name" of a named map or an anonymous set of [port, verdict] pairs.
QString Vmap(const QString &data)
{
    return QString(R"({"vmap":{"key":{"payload":{"protocol":"udp","field":"dport"}},"data":%1}})")
        .arg(data);
}

} // namespace

// The rule reader, the fallback where the replies cannot be traced: nft's JSON in, findings
// out, with the fix it offers.
class FirewallTest : public QObject {
    Q_OBJECT
private slots:
    void judgesTheRules_data()
    {
        QTest::addColumn<QByteArray>("json");
        // The ruleset as text with handles; when given, the explanation quotes the rule's own
        // text, and when empty the rule is named by its handle, as "handle 7".
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<QString>("severity"); // empty: no finding
        // explanation and fix are regular expressions, so literal dots, braces and parentheses are
        // escaped.
        QTest::addColumn<QString>("explanation");
        QTest::addColumn<QString>("fix");

        const QString input = Chain("input", "input");
        const QString dropInput = Chain("input", "input", "drop");
        const QString blocked =
            R"({"set":{"family":"%f","name":"blocked","table":"t","type":"inet_service",)"
            R"("handle":3,"flags":["interval"],"elem":[%1]}})";
        const QString ports =
            R"({"map":{"family":"%f","name":"ports","table":"t","type":"inet_service",)"
            R"("handle":5,"map":"verdict","elem":[[53,{"accept":null}],[4000,%1]]}})";
        // A dropping rule gets an accept inserted just before it by handle; a drop by the chain's
        // policy gets one appended at the chain's end instead.
        const QString insertBefore =
            "^nft insert rule inet t input handle 7 iifname lab-h udp dport 4000 accept$";
        const QString addAtEnd = "^nft add rule inet t input iifname lab-h udp dport 4000 accept$";

        // 4000 lies in the set's interval 3990 to 4010, so the drop at handle 7 hits it.
        QTest::newRow("named set holds the port")
            << Rules({blocked.arg(R"(22,{"range":[3990,4010]})"), input,
                      Rule("input", 7, Dport("\"@blocked\"") + "," + Drop)})
            << QByteArray() << "error"
            << "rule \"handle 7\" in table inet t, chain input\\." << insertBefore;
        // Neither 22 nor 5000 is 4000, so nothing is reported.
        QTest::newRow("named set without the port")
            << Rules({blocked.arg("22,5000"), input,
                      Rule("input", 7, Dport("\"@blocked\"") + "," + Drop)})
            << QByteArray() << ""
            << ""
            << "";
        // An element written as an object with its own timeout still counts as holding 4000.
        QTest::newRow("element with a timeout of its own")
            << Rules({blocked.arg(R"({"elem":{"val":4000,"timeout":60}})"), input,
                      Rule("input", 7, Dport("\"@blocked\"") + "," + Drop)})
            << QByteArray() << "error"
            << "rule \"handle 7\"" << insertBefore;
        // The listing is given here, so the rule is quoted by its text instead of "handle 7".
        QTest::newRow("anonymous set")
            << Rules({input, Rule("input", 7, Dport(R"({"set":[53,4000]})") + "," + Drop)})
            << QByteArray("table inet t {\n\tchain input {\n"
                          "\t\tudp dport { 53, 4000 } drop # handle 7\n\t}\n}\n")
            << "error"
            << "rule \"udp dport \\{ 53, 4000 \\} drop\"" << insertBefore;
        // The map sends 4000 to drop and accepts 53.
        QTest::newRow("named verdict map drops")
            << Rules({ports.arg(Drop), input, Rule("input", 7, Vmap("\"@ports\""))})
            << QByteArray() << "error"
            << "rule \"handle 7\"" << insertBefore;
        // The map accepts 4000, which ends the packet's way through the chain before the dropping
        // policy.
        QTest::newRow("named verdict map accepts before a dropping policy")
            << Rules({ports.arg(Accept), dropInput, Rule("input", 7, Vmap("\"@ports\""))})
            << QByteArray() << ""
            << ""
            << "";
        // The same, with the map written into the rule itself.
        QTest::newRow("anonymous verdict map accepts before a dropping policy")
            << Rules({dropInput, Rule("input", 7, Vmap(R"({"set":[[4000,{"accept":null}]]})"))})
            << QByteArray() << ""
            << ""
            << "";
        // The drop sits in the jumped-to chain, so the fix goes into sub before handle 9, and the
        // explanation names input as where sub was reached from.
        QTest::newRow("jump to a chain that drops")
            << Rules({Chain("sub"), input, Rule("sub", 9, Dport("4000") + "," + Drop),
                      Rule("input", 7, R"({"jump":{"target":"sub"}})")})
            << QByteArray() << "error"
            << "rule \"handle 9\" in table inet t, chain sub \\(reached from chain input\\)"
            << "^nft insert rule inet t sub handle 9 iifname lab-h udp dport 4000 accept$";
        // After a goto, no rule of input runs again; sub accepts only 53, so 4000 falls to input's
        // dropping policy and the fix is appended to input.
        QTest::newRow("goto a chain that ends at a dropping policy")
            << Rules({Chain("sub"), dropInput, Rule("sub", 9, Dport("53") + "," + Accept),
                      Rule("input", 7, R"({"goto":{"target":"sub"}})")})
            << QByteArray() << "error"
            << "chain input of table inet t drops what no rule accepts" << addAtEnd;
        // sub accepts 4000, which ends its path, so the drop at handle 8 never sees it.
        QTest::newRow("jump to a chain that accepts, then a drop")
            << Rules({Chain("sub"), input, Rule("sub", 9, Dport("4000") + "," + Accept),
                      Rule("input", 7, R"({"jump":{"target":"sub"}})"), Rule("input", 8, Drop)})
            << QByteArray() << ""
            << ""
            << "";
        // The family shows in both the explanation and the fix, as table ip t.
        QTest::newRow("ip family, dropping policy")
            << Rules({dropInput}, "ip") << QByteArray() << "error"
            << "chain input of table ip t drops"
            << "^nft add rule ip t input iifname lab-h udp dport 4000 accept$";
        // The chain's JSON names no device; the listing binds the ingress hook to lab-h, so the
        // drop applies.
        QTest::newRow("netdev ingress on the interface")
            << Rules({Chain("ingress", "ingress"), Rule("ingress", 2, Dport("4000") + "," + Drop)},
                     "netdev")
            << QByteArray("table netdev t {\n\tchain ingress {\n\t\ttype filter hook ingress "
                          "device \"lab-h\" priority filter; policy accept;\n"
                          "\t\tudp dport 4000 drop # handle 2\n\t}\n}\n")
            << "error"
            << "rule \"udp dport 4000 drop\" in table netdev t, chain ingress"
            << "^nft insert rule netdev t ingress handle 2 iifname lab-h udp dport 4000 accept$";
        // The listing binds the hook to wan-h and dmz-h only, so lab-h traffic never meets the
        // drop.
        QTest::newRow("netdev ingress on another interface")
            << Rules({Chain("ingress", "ingress"), Rule("ingress", 2, Dport("4000") + "," + Drop)},
                     "netdev")
            << QByteArray("table netdev t {\n\tchain ingress {\n\t\ttype filter hook ingress "
                          "devices = { wan-h, \"dmz-h\" } priority filter; policy accept;\n"
                          "\t\tudp dport 4000 drop # handle 2\n\t}\n}\n")
            << ""
            << ""
            << "";
        // The drop matches only packets arriving on wan-h.
        QTest::newRow("another interface's rule")
            << Rules({input, Rule("input", 7,
                                  R"({"match":{"op":"==","left":{"meta":{"key":"iifname"}},)"
                                  R"("right":"wan-h"}},)" +
                                      Drop)})
            << QByteArray() << ""
            << ""
            << "";
        // Rule 6 accepts by source prefix, which the reader cannot weigh against the replies, so
        // the drop at 7 is a warning rather than an error and no fix is offered.
        QTest::newRow("a rule it cannot judge before a drop")
            << Rules(
                   {input,
                    Rule(
                        "input", 6,
                        R"({"match":{"op":"==","left":{"payload":{"protocol":"ip",)"
                        R"("field":"saddr"}},"right":{"prefix":{"addr":"192.0.2.0","len":24}}}},)" +
                            Accept),
                    Rule("input", 7, Drop)})
            << QByteArray() << "warning"
            << "may turn away .* unless rule \"handle 6\" before it .* Judged from the rules alone"
            << "";
    }

    void judgesTheRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, listing);
        QFETCH(QString, severity);
        QFETCH(QString, explanation);
        QFETCH(QString, fix);

        const auto findings = nerit::diagnosis::JudgeRules(json, {"lab-h"}, listing);
        QString shown;
        // All findings are joined into one text for the failure messages.
        for (const auto &f : findings)
            shown += f.explanation + " | " + f.fix.join(" ; ") + "\n";
        if (severity.isEmpty()) {
            QVERIFY2(findings.empty(), qPrintable(shown));
            return;
        }
        QVERIFY2(findings.size() == 1, qPrintable(shown));
        const auto &f = findings.front();
        QCOMPARE(f.kind, nerit::diagnosis::Kind::FirewallBlocks);
        QCOMPARE(nerit::diagnosis::SeverityText(f.severity), severity);
        QVERIFY2(QRegularExpression(explanation).match(f.explanation).hasMatch(),
                 qPrintable(shown));
        // Every finding from JudgeRules says it was reached without a trace.
        QVERIFY2(
            f.explanation.contains("Judged from the rules alone: the replies were not traced"),
            qPrintable(shown));
        // A row without a fix pattern expects an empty fix list, as the warning row does.
        QCOMPARE(f.fix.size(), fix.isEmpty() ? 0 : 1);
        if (!fix.isEmpty())
            QVERIFY2(QRegularExpression(fix).match(f.fix.front()).hasMatch(), qPrintable(shown));
    }

    void readsTheTrace_data()
    {
        using nerit::diagnosis::RulePlace;
        using nerit::diagnosis::TracedReplies;
        QTest::addColumn<QString>("trace");
        QTest::addColumn<std::vector<TracedReplies>>("expected");
        QTest::addColumn<bool>("eventsLost");

        // "nft -a monitor" lines of one packet in chain `chain` of table `table`.
        const auto packet = [](const QString &id, const QString &family, const QString &table,
                               const QString &chain, int ipId, int dport = 4000) {
            // One "packet:" line; id, family, table and chain fill %1 to %4, then the IP id and
            // the destination port. The trace id is what ties the lines of one packet together.
            return QString("trace id %1 %2 %3 %4 packet: iif \"lab-h\" ether saddr "
                           "c6:2f:ab:b8:79:aa ip saddr 198.51.100.2 ip daddr 198.51.100.1 ip id "
                           "%5 ip protocol udp ip length 48 udp sport 36 udp dport %6 udp "
                           "length 28 @th,64,96 0x7878\n")
                .arg(id, family, table, chain)
                .arg(ipId)
                .arg(dport);
        };
        // The reader's own tracing table, also passed to TraceReader below; only packets it marks
        // are followed.
        const QString own = "vastrel_nerit_trace_7";
        // The lines of one marked reply: the own table's netdev rule sets nftrace on dport 4000,
        // then the packet passes prerouting and, when input is true, the input chain; with input
        // false it was seen before routing only.
        const auto marked = [&](const QString &id, int ipId, bool input) {
            QString lines =
                packet(id, "netdev", own, "ingress_0", ipId) +
                QString("trace id %1 netdev %2 ingress_0 rule udp dport 4000 meta "
                        "nftrace set 1 # handle 2 (verdict continue)\n")
                    .arg(id, own) +
                packet(id, "inet", own, "prerouting", ipId) +
                QString("trace id %1 inet %2 prerouting policy accept \n").arg(id, own);
            if (input)
                lines += packet(id, "inet", own, "input", ipId) +
                         QString("trace id %1 inet %2 input policy accept \n").arg(id, own);
            return lines;
        };
        nerit::diagnosis::TracedReply seen{"lab-h", "198.51.100.2", true, true, true, {}};

        auto byRule = seen;
        // Family, table, chain, handle and the rule's text.
        byRule.droppedBy = RulePlace{"inet", "filter", "input", 3, "udp dport @blocked drop"};
        QTest::newRow("dropped by a rule")
            << marked("9df627b1", 10, true) + packet("9df627b1", "inet", "filter", "input", 10) +
                   "trace id 9df627b1 inet filter input rule udp dport @blocked drop # handle 3 "
                   "(verdict drop)\n"
            << std::vector<TracedReplies>{{byRule, 1}} << false;

        auto byPolicy = seen;
        // A policy has no handle, so std::nullopt, and its text is the policy itself.
        byPolicy.droppedBy = RulePlace{"inet", "fw", "input", std::nullopt, "policy drop"};
        // Both packets use id 2e51552e but carry IP ids 10 and 11; they count as two replies at
        // the same place, not as one.
        QTest::newRow("a trace id taken again by the next packet")
            << marked("2e51552e", 10, true) + packet("2e51552e", "inet", "fw", "input", 10) +
                   "trace id 2e51552e inet fw input policy drop \n" +
                   marked("2e51552e", 11, true) + packet("2e51552e", "inet", "fw", "input", 11) +
                   "trace id 2e51552e inet fw input policy drop \n"
            << std::vector<TracedReplies>{{byPolicy, 2}} << false;

        auto routed = seen;
        routed.input = false;
        QTest::newRow("seen before routing only")
            << marked("11", 1, false) << std::vector<TracedReplies>{{routed, 1}} << false;
        // Id 13 never passes the own table and goes to port 53, so it is not counted although it
        // is dropped.
        QTest::newRow("accepted, and other traffic")
            << marked("12", 1, true) + packet("13", "inet", "filter", "input", 2, 53) +
                   "trace id 13 inet filter input policy drop \n"
            << std::vector<TracedReplies>{{seen, 1}} << false;
        // The kernel dropped the events between: the input line of the packet never came.
        QTest::newRow("events lost")
            << marked("14", 1, false) + "# ERROR: We lost some netlink events!\n"
            << std::vector<TracedReplies>{{routed, 1}} << true;
    }

    void readsTheTrace()
    {
        QFETCH(QString, trace);
        QFETCH(std::vector<nerit::diagnosis::TracedReplies>, expected);
        nerit::diagnosis::TraceReader reader("vastrel_nerit_trace_7");
        // In two pieces, cut inside a line, as a pipe may hand it over.
        const QByteArray bytes = trace.toUtf8();
        // The cut falls inside a line, so Add has to hold the unfinished tail until the next piece
        // completes it.
        reader.Add(bytes.left(bytes.size() / 2 + 3));
        reader.Add(bytes.mid(bytes.size() / 2 + 3));
        // The whole vector is compared, counts and order included.
        QVERIFY(reader.Replies() == expected);
        QFETCH(bool, eventsLost);
        QCOMPARE(reader.EventsLost(), eventsLost);
    }

    // The commands as the shell and nft read them: several items as an nft set, a dotted
    // interface name as sysctl reads it.
    void commandText_data()
    {
        using nerit::diagnosis::Command;
        using nerit::diagnosis::RulePlace;
        QTest::addColumn<Command>("command");
        QTest::addColumn<QString>("text");
        // A rule with a handle gives "insert … handle 7"; the two sources go in as one nft set in
        // braces.
        Command before{Command::Action::AcceptReplies};
        before.rule = RulePlace{"inet", "fw", "input", 7, "udp dport 4000 drop"};
        before.interfaces = {"lab-h"};
        before.sources = {"198.51.100.2", "198.51.100.3"};
        QTest::newRow("accept before a rule")
            << before
            << "nft insert rule inet fw input handle 7 iifname lab-h ip saddr { 198.51.100.2, "
               "198.51.100.3 } udp dport 4000 accept";
        Command atEnd{Command::Action::AcceptReplies};
        // Without a handle the accept is added at the chain's end; two interfaces again become a
        // set.
        atEnd.rule = RulePlace{"netdev", "t", "ingress", std::nullopt, "policy drop"};
        atEnd.interfaces = {"a-h", "b-h"};
        QTest::newRow("accept at a chain's end")
            << atEnd << "nft add rule netdev t ingress iifname { a-h, b-h } udp dport 4000 accept";
        Command loose{Command::Action::LooseReversePath};
        // sysctl reads dots in a key as separators, so the dot in the interface name is written as
        // a slash; rp_filter=2 is the loose mode.
        loose.interfaceName = "eth0.100";
        QTest::newRow("loose reverse path, VLAN")
            << loose << "sysctl -w net.ipv4.conf.eth0/100.rp_filter=2";
    }

    void commandText()
    {
        QFETCH(nerit::diagnosis::Command, command);
        QFETCH(QString, text);
        QCOMPARE(nerit::diagnosis::wording::CommandText(command), text);
    }

    // Where the monitor lost events, a reply seen before routing and not at input proves
    // nothing: no drop is claimed from it, and the report says what was not seen.
    void lostTraceEventsAreNotClaimed_data()
    {
        QTest::addColumn<bool>("eventsLost");
        QTest::addColumn<int>("answers"); // replies this program received
        QTest::addColumn<bool>("complete");
        // Nothing lost and no answers beyond those traced: the evidence is complete.
        QTest::newRow("every event read") << false << 0 << true;
        QTest::newRow("monitor says events were lost") << true << 0 << false;
        // 6 answers received exceed the 5 replies traced at input, so some events were missed.
        QTest::newRow("more replies received than traced at input") << false << 6 << false;
    }

    void lostTraceEventsAreNotClaimed()
    {
        using namespace nerit::diagnosis;
        QFETCH(bool, eventsLost);
        QFETCH(int, answers);
        QFETCH(bool, complete);
        Observation o;
        InterfaceState lab;
        lab.name = "lab-h";
        lab.index = 2;
        lab.up = lab.running = lab.canBroadcast = true;
        lab.subnets = {{{198, 51, 100, 1}, {255, 255, 255, 0}}};
        o.interfaces = {lab};
        o.sends = {{2, {}}};
        for (int i = 0; i < answers; ++i)
            o.answers.push_back({{}, 2});
        // rp_filter is strict (1) on lab-h and off (0) for all; the kernel uses the higher of the
        // two, so lab-h is strict.
        o.reversePathByInterface["lab-h"] = 1;
        o.reversePathAll = 0;
        o.firewall.checked = true;
        o.trace.ran = true;
        o.trace.evidence.eventsLost = eventsLost;
        TracedReply routed{"lab-h", "192.0.2.77", true, true, false, {}};
        TracedReply dropped = routed;
        dropped.input = true;
        dropped.droppedBy = RulePlace{"inet", "filter", "input", 3, "udp dport 4000 drop"};
        o.trace.evidence.replies = {{routed, 2}, {dropped, 5}};
        const auto findings = Diagnose(o);
        const QString shown = FindingsText(findings);

        const auto count = [&](Kind kind) {
            return std::count_if(findings.begin(), findings.end(),
                                 [&](const Finding &f) { return f.kind == kind; });
        };
        // With complete evidence, the 2 replies that stop before input are put down to the reverse
        // path filter; with incomplete evidence they prove nothing, and FirewallUnchecked is
        // reported instead.
        QCOMPARE(count(Kind::ReversePathFilter), complete ? 1 : 0);
        QCOMPARE(count(Kind::FirewallBlocks), 1);
        QCOMPARE(count(Kind::FirewallUnchecked), complete ? 0 : 1);
        // "at least" marks the 5 as a lower bound when events may be missing.
        QVERIFY2(shown.contains(complete ? "error: lab-h: 5 replies from 192.0.2.77"
                                         : "error: lab-h: at least 5 replies from 192.0.2.77"),
                 qPrintable(shown));
        QCOMPARE(shown.contains("nft monitor fell behind"), !complete);
        // A report that holds a blocking finding never says every check passed.
        QVERIFY2(!shown.contains("passed every check"), qPrintable(shown));
    }

    // Malformed or hostile input gives no finding, and never a fix that removes anything.
    void oddInputIsSafe_data()
    {
        // Empty input, cut-off JSON, a set reference that resolves only in another table, and a
        // chain that jumps to itself; findings may come out, but only their fixes are checked.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{\"nftables\": [");
        QTest::newRow("set of another table")
            << Rules({R"({"set":{"family":"inet","name":"b","table":"other","elem":[4000]}})",
                      Chain("input", "input"), Rule("input", 7, Dport("\"@b\"") + "," + Drop)});
        QTest::newRow("jump to itself") << Rules(
            {Chain("input", "input"), Rule("input", 7, R"({"jump":{"target":"input"}})")});
    }

    void oddInputIsSafe()
    {
        QFETCH(QByteArray, json);
        // JudgeRules is called here without a listing.
        for (const auto &f : nerit::diagnosis::JudgeRules(json, {"lab-h"}))
            for (const QString &command : f.fix)
                QVERIFY2(!command.contains("delete") && !command.contains("flush"),
                         qPrintable(command));
    }

    // nft's JSON input takes any table name; one a shell or nft would split when pasted
    // still gets its finding, but the command offered only shows the ruleset.
    void namesACommandWouldSplitGetNoFix()
    {
        // Both the table object's name and every "table" reference are renamed, so the ruleset
        // stays consistent; the ";" and the space would split the name in a shell.
        const QByteArray json =
            Rules({Chain("input", "input"), Rule("input", 7, Dport("4000") + "," + Drop)})
                .replace(R"("table":"t")", R"("table":"lab;x y")")
                .replace(R"("name":"t")", R"("name":"lab;x y")");
        const auto findings = nerit::diagnosis::JudgeRules(json, {"lab-h"});
        // The drop is still found.
        QCOMPARE(findings.size(), std::size_t(1));
        QVERIFY2(findings.front().explanation.contains("lab;x y"),
                 qPrintable(findings.front().explanation));
        QCOMPARE(findings.front().fix, QStringList());
        // In place of a fix, only the command that lists the ruleset with handles is offered.
        QCOMPARE(findings.front().check, QStringList{"nft -a list ruleset"});
    }
};

QTEST_GUILESS_MAIN(FirewallTest)
#include "tst_firewall.moc"
