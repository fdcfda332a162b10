/*
 * Checks the parsers, formatters and rules that judge IPv4 addresses, subnet masks and MAC
 * addresses before they are set on a module. ParseDotted, ParseMac and ParseMask throw a Failure
 * whose message names the expected form. Outcome turns that Failure into "error: " text, so a
 * table row holds either the formatted value or the exact message, which NotDotted and NotMac
 * rebuild. MaskProblem, MacProblem and IpProblem give an empty string for a sound value and a
 * reason otherwise. ChangeProblems applies these rules to a pending change, judging the address
 * the module ends with under the mask it ends with.
 */
#include "Failure.h"
#include "Values.h"

#include <QTest>

using namespace nerit;

namespace {

// The value as the list shows it, or the failure's message after "error: ".
template <typename Read> QString Outcome(Read read)
{
    // Here the reader returns a QString, the formatted value, rather than a number as in the texts
    // test.
    try {
        return read();
    } catch (const Failure &failure) {
        return QStringLiteral("error: ") + failure.message();
    }
}

// The text must match the parser's message character for character, quotes around the input
// included.
QString NotDotted(const QString &text)
{
    return QStringLiteral("error: '%1' is not an IPv4 address: four numbers 0 to 255 joined "
                          "by \".\"")
        .arg(text);
}

QString NotMac(const QString &text)
{
    return QStringLiteral("error: '%1' is not a MAC address: six pairs of hexadecimal digits "
                          "joined by \"-\" or \":\"")
        .arg(text);
}

} // namespace

class ValuesTest : public QObject {
    Q_OBJECT
private slots:
    void parseDotted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("address") << "192.0.2.5"
                                 << "192.0.2.5";
        QTest::newRow("mask") << "255.255.255.0"
                              << "255.255.255.0";
        QTest::newRow("all zero") << "0.0.0.0"
                                  << "0.0.0.0";
        // Groups are read as decimal, so leading zeros do not mean octal: "010" is 10 and "09" is
        // 9. A group of four digits, such as "0255", is still refused.
        QTest::newRow("leading zeros read as decimal") << "010.001.2.09"
                                                       << "10.1.2.9";
        QTest::newRow("group above 255") << "192.0.2.256" << NotDotted("192.0.2.256");
        QTest::newRow("three groups") << "192.0.2" << NotDotted("192.0.2");
        QTest::newRow("five groups") << "1.2.3.4.5" << NotDotted("1.2.3.4.5");
        QTest::newRow("empty group") << "192..2.5" << NotDotted("192..2.5");
        QTest::newRow("four digits") << "1.2.3.0255" << NotDotted("1.2.3.0255");
        // No trimming and no sign: a plus sign or a trailing blank makes the whole text invalid.
        QTest::newRow("sign") << "1.2.3.+4" << NotDotted("1.2.3.+4");
        QTest::newRow("blank") << "1.2.3.4 " << NotDotted("1.2.3.4 ");
        QTest::newRow("host name") << "module.local" << NotDotted("module.local");
        QTest::newRow("empty") << "" << NotDotted("");
    }
    void parseDotted()
    {
        QFETCH(QString, text);
        QTEST(Outcome([&] { return FormatDotted(ParseDotted(text)); }), "outcome");
    }

    void parseMac_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("outcome");
        // FormatMac always writes upper case joined by dashes, so input with colons or in lower
        // case comes back in that form.
        QTest::newRow("dashes") << "00-11-22-33-44-55"
                                << "00-11-22-33-44-55";
        QTest::newRow("colons, lower case") << "0a:1b:2c:3d:4e:5f"
                                            << "0A-1B-2C-3D-4E-5F";
        QTest::newRow("highest") << "FF-FF-FF-FF-FF-FF"
                                 << "FF-FF-FF-FF-FF-FF";
        // One separator kind is required across all six pairs, and each pair must hold exactly two
        // digits, even when the digit count is right overall.
        QTest::newRow("mixed separators") << "00-11:22-33-44-55" << NotMac("00-11:22-33-44-55");
        QTest::newRow("dots") << "00.11.22.33.44.55" << NotMac("00.11.22.33.44.55");
        QTest::newRow("five pairs") << "00-11-22-33-44" << NotMac("00-11-22-33-44");
        QTest::newRow("seven pairs") << "00-11-22-33-44-55-66" << NotMac("00-11-22-33-44-55-66");
        QTest::newRow("not hexadecimal") << "00-11-22-33-44-GG" << NotMac("00-11-22-33-44-GG");
        QTest::newRow("single digit pair") << "0-11-22-33-44-555" << NotMac("0-11-22-33-44-555");
        // Twelve bare hex digits with no separators are read as six pairs.
        QTest::newRow("twelve digits, as on a label") << "0a1B2c3D4e5F"
                                                      << "0A-1B-2C-3D-4E-5F";
        QTest::newRow("eleven digits") << "00112233445" << NotMac("00112233445");
        QTest::newRow("twelve, one not hexadecimal") << "00112233445G" << NotMac("00112233445G");
        QTest::newRow("empty") << "" << NotMac("");
    }
    void parseMac()
    {
        QFETCH(QString, text);
        QTEST(Outcome([&] { return FormatMac(ParseMac(text)); }), "outcome");
    }

    void parseMaskAndAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("address");
        // A single message covers both accepted forms of a mask.
        const QString notMask = "error: '%1' is not a subnet mask: four numbers 0 to 255 joined "
                                "by \".\", or a prefix length 0 to 32 such as 24 or /24";
        // For each text, the mask column is the outcome of ParseMask. The address column is the
        // outcome of ParseAddressAndMask, formatted as "ip mask", or "ip -" when no mask was
        // given. ParseMask also takes a prefix length with or without a slash: /20 is twenty ones,
        // which is 255.255.240.0. As an address, a bare prefix is refused with the dotted message.
        QTest::newRow("dotted") << "255.255.255.0"
                                << "255.255.255.0" << "255.255.255.0 -";
        QTest::newRow("prefix") << "24"
                                << "255.255.255.0" << NotDotted("24");
        QTest::newRow("slash prefix") << "/20"
                                      << "255.255.240.0" << NotDotted("/20");
        QTest::newRow("zero and thirty-two") << "/0"
                                             << "0.0.0.0" << NotDotted("/0");
        QTest::newRow("all ones") << "32"
                                  << "255.255.255.255" << NotDotted("32");
        // The prefix must be 0 to 32 with at most two digits and no sign, so "33", "/024" and "+8"
        // all fail.
        QTest::newRow("prefix too long") << "33" << notMask.arg("33") << NotDotted("33");
        QTest::newRow("three digits") << "/024" << notMask.arg("/024") << NotDotted("/024");
        QTest::newRow("sign") << "+8" << notMask.arg("+8") << NotDotted("+8");
        QTest::newRow("bad dotted") << "255.255.0" << notMask.arg("255.255.0")
                                    << NotDotted("255.255.0");
        // An address with a prefix is not a mask, but as an address it yields both parts: /24
        // gives 255.255.255.0.
        QTest::newRow("address with prefix")
            << "192.0.2.51/24" << notMask.arg("192.0.2.51/24") << "192.0.2.51 255.255.255.0";
        // Read as dotted; its gaps are refused where the values are checked.
        QTest::newRow("address alone") << "192.0.2.51"
                                       << "192.0.2.51" << "192.0.2.51 -";
        QTest::newRow("address with dotted mask")
            << "192.0.2.51/255.255.255.0" << notMask.arg("192.0.2.51/255.255.255.0")
            << notMask.arg("255.255.255.0");
        QTest::newRow("address with empty prefix") << "192.0.2.51/" << notMask.arg("192.0.2.51/")
                                                   << notMask.arg("");
        // When the address before the slash is bad, the dotted message names the whole input.
        QTest::newRow("bad address with prefix") << "192.0.2.256/24"
                                                 << notMask.arg("192.0.2.256/24")
                                                 << NotDotted("192.0.2.256/24");
    }
    void parseMaskAndAddress()
    {
        QFETCH(QString, text);
        QTEST(Outcome([&] { return FormatDotted(ParseMask(text)); }), "mask");
        QTEST(Outcome([&] {
                  const AddressAndMask read = ParseAddressAndMask(text);
                  return FormatDotted(read.ip) + ' ' +
                         (read.mask ? FormatDotted(*read.mask) : QStringLiteral("-"));
              }),
              "address");
    }

    void inSubnet_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("inside");
        QTest::newRow("same /24") << "192.0.2.200"
                                  << "192.0.2.1"
                                  << "255.255.255.0" << true;
        QTest::newRow("next /24") << "192.0.3.1"
                                  << "192.0.2.1"
                                  << "255.255.255.0" << false;
        QTest::newRow("wide /16") << "198.51.7.9"
                                  << "198.51.100.1"
                                  << "255.255.0.0" << true;
        QTest::newRow("narrow /30, just outside") << "203.0.113.8"
                                                  << "203.0.113.5"
                                                  << "255.255.255.252" << false;
        QTest::newRow("empty mask holds all") << "10.1.2.3"
                                              << "192.0.2.1"
                                              << "0.0.0.0" << true;
    }
    void inSubnet()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(QString, mask);
        QTEST(InSubnet(ParseDotted(address), ParseDotted(host), ParseDotted(mask)), "inside");
    }

    void prefixLength_data()
    {
        QTest::addColumn<QString>("mask");
        QTest::addColumn<int>("length");
        QTest::newRow("/24") << "255.255.255.0" << 24;
        QTest::newRow("/0") << "0.0.0.0" << 0;
        QTest::newRow("/32") << "255.255.255.255" << 32;
        QTest::newRow("/20") << "255.255.240.0" << 20;
        QTest::newRow("holes") << "255.0.255.0" << -1;
        QTest::newRow("hole in a byte") << "255.255.253.0" << -1;
    }
    void prefixLength()
    {
        QFETCH(QString, mask);
        QTEST(PrefixLength(ParseDotted(mask)), "length");
    }

    // Each rule that keeps a module reachable, and the sound values beside it that pass.
    void unsafeValuesAreNamed_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<QString>("problem");
        const QString c24 = "255.255.255.0";
        // An empty problem means the value passes. The mask column is read only for ip rows.
        QTest::newRow("mask /24") << "mask" << c24 << ""
                                  << "";
        QTest::newRow("mask /30") << "mask"
                                  << "255.255.255.252"
                                  << ""
                                  << "";
        QTest::newRow("mask with a hole") << "mask"
                                          << "255.0.255.0"
                                          << ""
                                          << "its ones are not contiguous";
        QTest::newRow("mask with a hole in a byte") << "mask"
                                                    << "255.255.253.0"
                                                    << ""
                                                    << "its ones are not contiguous";
        // Both ends of the prefix range are refused as masks, while /30 still passes.
        QTest::newRow("mask of zeros") << "mask"
                                       << "0.0.0.0"
                                       << ""
                                       << "a mask of no ones puts every address on the segment";
        QTest::newRow("mask of ones")
            << "mask"
            << "255.255.255.255"
            << ""
            << "a mask of all ones leaves no other address on the segment";
        QTest::newRow("mac unicast") << "mac"
                                     << "00-11-22-33-44-55"
                                     << ""
                                     << "";
        // A first byte with the 0x02 bit set passes, but an odd first byte is multicast.
        // FF-FF-FF-FF-FF-FF is named as broadcast rather than multicast, although its first byte
        // is odd too.
        QTest::newRow("mac locally administered") << "mac"
                                                  << "02-00-00-00-00-01"
                                                  << ""
                                                  << "";
        QTest::newRow("mac broadcast") << "mac"
                                       << "FF-FF-FF-FF-FF-FF"
                                       << ""
                                       << "it is the broadcast address";
        QTest::newRow("mac multicast") << "mac"
                                       << "01-00-5E-00-00-01"
                                       << ""
                                       << "it is a multicast address (its first byte is odd)";
        QTest::newRow("mac zeros") << "mac"
                                   << "00-00-00-00-00-00"
                                   << ""
                                   << "it is all zeros";
        QTest::newRow("ip host") << "ip"
                                 << "192.0.2.10" << c24 << "";
        QTest::newRow("ip .0 is a host under /16") << "ip"
                                                   << "192.0.2.0"
                                                   << "255.255.0.0"
                                                   << "";
        QTest::newRow("ip last below 224") << "ip"
                                           << "223.255.255.1" << c24 << "";
        QTest::newRow("ip unspecified") << "ip"
                                        << "0.0.0.0" << c24 << "it is the unspecified address";
        QTest::newRow("ip limited broadcast")
            << "ip"
            << "255.255.255.255" << c24 << "it is the limited broadcast address";
        QTest::newRow("ip loopback")
            << "ip"
            << "127.0.0.1" << c24 << "it is a loopback address (127.0.0.0/8)";
        QTest::newRow("ip multicast")
            << "ip"
            << "224.0.0.1" << c24 << "it is a multicast address (224.0.0.0/4)";
        QTest::newRow("ip top of multicast")
            << "ip"
            << "239.255.255.255" << c24 << "it is a multicast address (224.0.0.0/4)";
        QTest::newRow("ip reserved")
            << "ip"
            << "240.0.0.1" << c24 << "it is a reserved address (240.0.0.0/4)";
        QTest::newRow("ip network of /24")
            << "ip"
            << "192.0.2.0" << c24 << "it is the network address of its subnet 192.0.2.0/24";
        QTest::newRow("ip broadcast of /24")
            << "ip"
            << "192.0.2.255" << c24 << "it is the broadcast address of its subnet 192.0.2.0/24";
        QTest::newRow("ip broadcast of /30")
            << "ip"
            << "203.0.113.7"
            << "255.255.255.252"
            << "it is the broadcast address of its subnet 203.0.113.4/30";
        // Under a mask that has holes, IpProblem reports nothing; the hole is reported by
        // MaskProblem alone.
        QTest::newRow("ip under a mask with holes: the mask is refused on its own")
            << "ip"
            << "192.0.2.0"
            << "255.0.255.0"
            << "";
    }
    void unsafeValuesAreNamed()
    {
        QFETCH(QString, kind);
        QFETCH(QString, value);
        QFETCH(QString, mask);
        QString problem;
        // Every value in the table must parse, since a Failure thrown here is not caught and would
        // end the slot.
        if (kind == "mask")
            problem = MaskProblem(ParseDotted(value));
        else if (kind == "mac")
            problem = MacProblem(ParseMac(value));
        else
            problem = IpProblem(ParseDotted(value), ParseDotted(mask));
        QTEST(problem, "problem");
    }

    // The address a module ends with is judged under the mask it ends with, whichever of
    // the two a change sets; the module here answers as 198.51.100.60/24.
    void changeJudgesTheFinalAddressUnderTheFinalMask_data()
    {
        // An empty ip or mask text means that field is left unchanged. The known flag says whether
        // the module's current fields are passed in.
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<bool>("known");
        QTest::addColumn<QStringList>("problems");
        QTest::newRow("a new mask alone makes the address the network address")
            << "" << "255.255.255.252" << true
            << QStringList{"mask 255.255.255.252: it makes the module's address 198.51.100.60 "
                           "the network address of its subnet 198.51.100.60/30"};
        QTest::newRow("a new mask alone that keeps the address a host")
            << "" << "255.255.255.248" << true << QStringList{};
        // With no new mask, the new address is judged under the current /24, where .255 is the
        // broadcast address.
        QTest::newRow("a new address under the current mask")
            << "198.51.100.255" << "" << true
            << QStringList{"ip 198.51.100.255: it is the broadcast address of its subnet "
                           "198.51.100.0/24"};
        // Under the new /30 the subnet is 60 to 63: .63 is its broadcast address, while .61 is a
        // host.
        QTest::newRow("both new: the address under the new mask")
            << "198.51.100.63" << "255.255.255.252" << true
            << QStringList{"ip 198.51.100.63: it is the broadcast address of its subnet "
                           "198.51.100.60/30"};
        QTest::newRow("both new and sound together")
            << "198.51.100.61" << "255.255.255.252" << true << QStringList{};
        // Without current fields nothing pairs with the new mask, so it is judged alone, and /30
        // passes.
        QTest::newRow("a new mask for a module not seen is judged alone")
            << "" << "255.255.255.252" << false << QStringList{};
        // The mask with holes is reported by itself, with no extra problem for the address under
        // it.
        QTest::newRow("a mask with holes is named for itself only")
            << "" << "255.0.255.0" << true
            << QStringList{"mask 255.0.255.0: its ones are not contiguous"};
    }
    void changeJudgesTheFinalAddressUnderTheFinalMask()
    {
        QFETCH(QString, ip);
        QFETCH(QString, mask);
        QFETCH(bool, known);
        const AddressFields current{ParseDotted("198.51.100.60"), ParseDotted("255.255.255.0"),
                                    ParseMac("00-11-22-33-44-55")};
        // Empty text becomes nullopt, meaning the field is not part of the change.
        const auto value = [](const QString &text) {
            return text.isEmpty() ? std::nullopt : std::optional(ParseDotted(text));
        };
        QStringList problems;
        // The third value is nullopt in every row. A problem whose field is not Ip is labelled
        // "mask", which fits the rows here because only the address and the mask change.
        for (const ValueProblem &p : ChangeProblems(value(ip), value(mask), std::nullopt,
                                                    known ? std::optional(current) : std::nullopt))
            problems << (p.field == Field::Ip ? "ip " : "mask ") + p.value + ": " + p.reason;
        QTEST(problems, "problems");
    }
};

QTEST_GUILESS_MAIN(ValuesTest)
#include "tst_values.moc"
