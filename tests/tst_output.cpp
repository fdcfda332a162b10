/*
 * Checks the listing writer in its three formats. For JSON and JSON Lines the expected bytes are
 * not written by hand: JsonDocumentText builds them with QJsonObject and QJsonDocument from the
 * same Listing, so a value case passes only if Render and RenderUtf8 give byte for byte what Qt
 * writes. For CSV the expected text is spelled out, with csvFields dropping one field into the
 * fixed header and rows that WithValue builds. Each check is made on both the UTF-8 bytes and the
 * QString form.
 */
#include "Output.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <limits>

using namespace nerit;

namespace {

// Keys out of order, one twice (the later column's value is kept), one that needs escaping,
// and one written in JSON only.
Listing WithValue(const QVariant &value)
{
    // In CSV both twice columns appear and the odd key is quoted with its quote doubled; in JSON
    // only one twice survives and the odd key must be escaped just as QJsonDocument escapes it.
    Listing listing;
    listing.columns = {{QStringLiteral("value"), QStringLiteral("Value")},
                       {QStringLiteral("twice"), QStringLiteral("First")},
                       {QStringLiteral("k\"\\\u00e9\ty"), QStringLiteral("Odd")},
                       {QStringLiteral("twice"), QStringLiteral("Second")},
                       {QStringLiteral("a_list"), QStringLiteral("List"), true}};
    // The JSON-only column gets a two-text list holding the case's text when the value is text, so
    // odd texts are also tried inside arrays; other values get an empty list.
    const QVariant list = value.typeId() == QMetaType::QString
                              ? QVariant(QStringList{value.toString(), QStringLiteral("x")})
                              : QVariant(QStringList{});
    listing.rows << QVariantList{value, 1, value, 2, list}
                 // A short row: what it lacks is nothing.
                 << QVariantList{value};
    return listing;
}

// What QJsonDocument writes for the listing: objects keyed by the columns, each value as
// QJsonValue takes it.
QByteArray JsonDocumentText(const Listing &listing, QJsonDocument::JsonFormat format)
{
    QJsonArray array;
    QByteArray lines;
    for (const QVariantList &row : listing.rows) {
        QJsonObject object;
        // row.value(i) gives an invalid QVariant past a short row's end, which
        // QJsonValue::fromVariant makes null; insert replaces an existing key, and QJsonObject
        // keeps its keys sorted, so the writer must order keys the same way.
        for (qsizetype i = 0; i < listing.columns.size(); ++i)
            object.insert(listing.columns[i].key, QJsonValue::fromVariant(row.value(i)));
        array.append(object);
        lines += QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    }
    // Indented gives one array document; otherwise each row is its own compact object ending in a
    // line feed, so a listing with no rows gives empty text.
    return format == QJsonDocument::Indented ? QJsonDocument(array).toJson(format) : lines;
}

QString Text(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

class OutputTest : public QObject {
    Q_OBJECT
private slots:
    void jsonIsWhatQJsonDocumentWrites_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::newRow("plain text") << QVariant(Text("192.0.2.10"));
        QTest::newRow("quote, backslash, slash") << QVariant(Text("a\"b\\c/d"));
        QString controls;
        // All of U+0000 to U+001F, then DEL, in one text, so the writer must escape each of them
        // exactly as QJsonDocument does.
        for (char16_t c = 0; c < 0x20; ++c)
            controls += QChar(c);
        QTest::newRow("every control character") << QVariant(controls + QChar(0x7f));
        QTest::newRow("two, three and four bytes")
            << QVariant(Text("\u00e9 \u20ac \U0001F600 \uFFFD"));
        QTest::newRow("a noncharacter") << QVariant(QString(QChar(0xFFFF)));
        // Lone surrogates are not valid UTF-16; the writer must still match whatever QJsonDocument
        // writes for them, whether before text, at the end, or repeated.
        QTest::newRow("lone high surrogate before text")
            << QVariant(QString(QChar(0xD83D)) + QLatin1Char('a'));
        QTest::newRow("lone high surrogate at the end")
            << QVariant(QLatin1String("a") + QChar(0xD83D));
        QTest::newRow("lone low surrogate") << QVariant(QString(QChar(0xDE00)) + QChar(0xDE00));
        QTest::newRow("empty text") << QVariant(QString(QLatin1String("")));
        QTest::newRow("null text") << QVariant(QString());
        QTest::newRow("nothing") << QVariant();
        QTest::newRow("a null pointer") << QVariant::fromValue(nullptr);
        QTest::newRow("true") << QVariant(true);
        QTest::newRow("false") << QVariant(false);
        QTest::newRow("int") << QVariant(-258);
        QTest::newRow("int's extremes") << QVariant(std::numeric_limits<int>::min());
        QTest::newRow("64-bit size") << QVariant(qsizetype(1) << 40);
        QTest::newRow("unsigned") << QVariant(std::numeric_limits<uint>::max());
        // The 64-bit extremes lie past what a double holds exactly, so these rows check that the
        // writer converts numbers just as QJsonValue::fromVariant does.
        QTest::newRow("64-bit extreme") << QVariant(std::numeric_limits<qint64>::min());
        QTest::newRow("unsigned beyond 63 bits")
            << QVariant(std::numeric_limits<quint64>::max());
        QTest::newRow("fraction") << QVariant(0.1);
        QTest::newRow("large whole double") << QVariant(1e15);
        QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity());
        QTest::newRow("list of odd texts")
            << QVariant(QStringList{Text("\"\\\n"), QString(), Text("\u00e9")});
        QTest::newRow("empty list") << QVariant(QStringList{});
        QTest::newRow("list of values") << QVariant(QVariantList{1, Text("a"), QVariant()});
    }

    // Scripts read these files; the writer must not change a byte of them.
    void jsonIsWhatQJsonDocumentWrites()
    {
        QFETCH(QVariant, value);
        const Listing listing = WithValue(value);
        const QByteArray indented = JsonDocumentText(listing, QJsonDocument::Indented);
        const QByteArray compact = JsonDocumentText(listing, QJsonDocument::Compact);
        QCOMPARE(RenderUtf8(listing, Format::Json), indented);
        QCOMPARE(RenderUtf8(listing, Format::JsonLines), compact);
        QCOMPARE(Render(listing, Format::Json), QString::fromUtf8(indented));
        QCOMPARE(Render(listing, Format::JsonLines), QString::fromUtf8(compact));
    }

    void noRows()
    {
        Listing listing;
        listing.columns = {{QStringLiteral("ip"), QStringLiteral("IP")},
                           {QStringLiteral("kind"), QStringLiteral("Kind"), true}};
        // An empty array still comes out as brackets on their own lines, JSON Lines as nothing,
        // and CSV as the heading alone, without the JSON-only kind column.
        QCOMPARE(Render(listing, Format::Json), "[\n]\n");
        QCOMPARE(Render(listing, Format::JsonLines), "");
        QCOMPARE(Render(listing, Format::Csv), "ip\n");
    }

    // A plan reader takes a semicolon in the heading for the separator.
    void csvHeadingWithASemicolonIsQuoted()
    {
        Listing listing;
        listing.columns = {{QStringLiteral("ip"), QStringLiteral("IP")},
                           {QStringLiteral("site;room"), QStringLiteral("Site")}};
        listing.rows = {{QVariant(Text("192.0.2.10")), QVariant(Text("a; b"))}};
        QCOMPARE(Render(listing, Format::Csv), "ip,\"site;room\"\n192.0.2.10,a; b\n");
    }

    void csvFields_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QByteArray>("field");
        QTest::newRow("plain") << QVariant(Text("192.0.2.10")) << QByteArray("192.0.2.10");
        QTest::newRow("blank inside") << QVariant(Text("a b")) << QByteArray("a b");
        // A field is quoted when it holds a comma, quote, line feed or carriage return, or has
        // white space at an end, as the leading blank, trailing tab and trailing no-break space
        // rows show; a quote inside is doubled.
        QTest::newRow("comma") << QVariant(Text("a,b")) << QByteArray("\"a,b\"");
        QTest::newRow("semicolon") << QVariant(Text("a; b")) << QByteArray("a; b");
        QTest::newRow("quotes doubled") << QVariant(Text("say \"hi\""))
                                        << QByteArray("\"say \"\"hi\"\"\"");
        QTest::newRow("line feed") << QVariant(Text("a\nb")) << QByteArray("\"a\nb\"");
        QTest::newRow("carriage return") << QVariant(Text("a\rb")) << QByteArray("\"a\rb\"");
        QTest::newRow("blank first") << QVariant(Text(" a")) << QByteArray("\" a\"");
        QTest::newRow("tab last") << QVariant(Text("a\t")) << QByteArray("\"a\t\"");
        QTest::newRow("no-break space last")
            << QVariant(Text("a\u00a0")) << QByteArray("\"a\u00a0\"");
        QTest::newRow("other text as UTF-8")
            << QVariant(Text("\u00e9\U0001F600")) << QByteArray("\u00e9\U0001F600");
        QTest::newRow("a lone blank") << QVariant(Text(" ")) << QByteArray("\" \"");
        // Null text and an invalid QVariant both give an empty field, as does an empty list.
        QTest::newRow("empty") << QVariant(QString()) << QByteArray();
        QTest::newRow("nothing") << QVariant() << QByteArray();
        QTest::newRow("true") << QVariant(true) << QByteArray("true");
        QTest::newRow("false") << QVariant(false) << QByteArray("false");
        QTest::newRow("number") << QVariant(-258) << QByteArray("-258");
        QTest::newRow("64-bit number") << QVariant(qint64(1) << 40) << QByteArray("1099511627776");
        QTest::newRow("size") << QVariant(qsizetype(-7)) << QByteArray("-7");
        QTest::newRow("unsigned") << QVariant(std::numeric_limits<uint>::max())
                                  << QByteArray("4294967295");
        QTest::newRow("fraction") << QVariant(1.5) << QByteArray("1.5");
        // Lists join with commas, so two or more items need quotes while a single item stays bare.
        QTest::newRow("list joined") << QVariant(QStringList{Text("eth0"), Text("eth1")})
                                     << QByteArray("\"eth0,eth1\"");
        QTest::newRow("list of one") << QVariant(QStringList{Text("eth0")})
                                     << QByteArray("eth0");
        QTest::newRow("empty list") << QVariant(QStringList{}) << QByteArray();
    }

    // The JSON-only column is left out, the keys head the lines.
    void csvFields()
    {
        QFETCH(QVariant, value);
        QFETCH(QByteArray, field);
        // The odd key is quoted because of its quote, which is doubled, while its backslash, é and
        // tab pass as they are; both twice columns appear, and the short row ends in three empty
        // fields for the columns it lacks.
        const QByteArray expected = "value,twice,\"k\"\"\\\u00e9\ty\",twice\n" + field + ",1," +
                                    field + ",2\n" + field + ",,,\n";
        QCOMPARE(RenderUtf8(WithValue(value), Format::Csv), expected);
        QCOMPARE(Render(WithValue(value), Format::Csv), QString::fromUtf8(expected));
    }
};

QTEST_GUILESS_MAIN(OutputTest)
#include "tst_output.moc"
