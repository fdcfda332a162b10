#include "SessionLog.h"

#include "Cli.h"
#include "Failure.h"
#include "PortHolders.h"

#include <QFileInfo>
#include <algorithm>

namespace nerit::cli {

namespace {

const QString LogNotOpen = QStringLiteral("the log %1 does not open: %2");

// The text as the record has it: control characters escaped. Most lines have none: they are
// copied as they are in one pass that also looks for what the escaping would change, and
// only a line that has something goes through the escaping's character-by-character copy.
void AppendEscaped(QByteArray &to, const QString &text, bool escape)
{
    if (!escape) {
        to += text.toUtf8();
        return;
    }
    const char16_t *const data = QStringView(text).utf16();
    const qsizetype size = text.size();
    const qsizetype at = to.size();
    to.resize(at + size);
    char *const out = to.data() + at;
    bool plain = true;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        out[i] = char(c);
        // Printable ASCII but the backslash: what the escaping leaves as it is.
        plain &= char16_t(c - 0x20) < 0x5f && c != u'\\';
    }
    if (!plain) {
        to.truncate(at);
        to += EscapeControls(text).toUtf8();
    }
}

} // namespace

QString Timestamp(const QDateTime &moment)
{
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

const QString &StampCache::Now()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now != lastMs_) {
        lastMs_ = now;
        stamp_ = Timestamp(QDateTime::fromMSecsSinceEpoch(now));
    }
    return stamp_;
}

QString HexOf(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' '));
}

SessionLog::SessionLog(const QString &path)
{
    if (path.isEmpty())
        return;
    file_.setFileName(path);
    // Unbuffered: each line goes to the system as it is written. A device or a pipe has
    // no end to append at (and Qt warns of the seek).
    const bool device = QFileInfo::exists(path) && !QFileInfo(path).isFile();
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Unbuffered |
                    (device ? QIODevice::NotOpen : QIODevice::Append)))
        throw Failure(LogNotOpen.arg(path, file_.errorString()));
}

void SessionLog::Sent(const QByteArray &command)
{
    Write(QLatin1Char('>'), QString::fromLocal8Bit(command), true);
}

void SessionLog::Received(const QString &line)
{
    Write(QLatin1Char('<'), line, true);
}

void SessionLog::Received(const QStringList &lines, QByteArrayView hex)
{
    if (!file_.isOpen() || (lines.isEmpty() && hex.isEmpty()))
        return;
    qsizetype size = hex.size() * 3 + 40;
    for (const QString &line : lines)
        size += line.size() + 40;
    QByteArray text;
    text.reserve(size);
    if (!hex.isEmpty())
        Append(text, QLatin1Char('<'), QStringLiteral("hex ") + HexOf(hex), false);
    for (const QString &line : lines)
        Append(text, QLatin1Char('<'), line, true);
    Put(text);
}

void SessionLog::Event(const QString &text)
{
    Write(QLatin1Char('*'), text, false);
}

void SessionLog::Write(QChar direction, const QString &text, bool escape)
{
    if (!file_.isOpen())
        return;
    QByteArray line;
    Append(line, direction, text, escape);
    Put(line);
}

void SessionLog::Put(const QByteArray &bytes)
{
    if (file_.write(bytes) == bytes.size())
        return;
    WriteFailed(QStringLiteral("the log %1").arg(file_.fileName()), file_.errorString());
    file_.close();
}

void SessionLog::Append(QByteArray &to, QChar direction, const QString &text, bool escape)
{
    const QString &stamp = stamps_.Now();
    const qsizetype at = to.size();
    to.resize(at + stamp.size());
    const QStringView stampText(stamp);
    std::copy(stampText.utf16(), stampText.utf16() + stampText.size(), to.data() + at);
    to += ' ';
    to += char(direction.unicode());
    to += ' ';
    AppendEscaped(to, text, escape);
    to += '\n';
}

} // namespace nerit::cli
