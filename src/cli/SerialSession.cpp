/*
 * Serves a serial command-line session. It reads the port and settings arguments, opens the line,
 * and explains a refusal: holders are found through /proc descriptor links and flock entries, and
 * access facts come from the device node and group membership. Once the line is open, LineWatch
 * drains it in bounded passes with timed rests between them and hands each Arrival to its
 * callback. LineSplitter cuts the received text into lines across chunks, and SessionLog appends
 * each line with a timestamp and a direction mark. SentCommands and DrainBound track how much of
 * what was handed to the line has left it, and how long to wait for that.
 */
#include "SerialSession.h"

#include "Cli.h"
#include "Failure.h"
#include "PortOwners.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace nerit::cli {

namespace {

const QString BadPort = QStringLiteral(
    "'%1' is no port: give a COM number from 1 to 96 or a device path such as /dev/ttyUSB0");
const QString BadSettings =
    QStringLiteral("'%1' does not read as rate,parity,data bits,stop bits (such as 9600,n,8,1)");
const QString BadQuiet = QStringLiteral("--quiet-ms '%1' is no whole number from 1 to 60000");
const QString LogNotOpen = QStringLiteral("the log %1 does not open: %2");
const QString LineGone = QStringLiteral("%1 went away (adapter pulled or far end closed)");
constexpr int HighestComNumber = 96;
constexpr int LongestQuietMs = 60000;

// Reads at most 4096 bytes of the process's NUL-separated argument list. Trailing NULs are dropped
// and inner ones become spaces, so "cat\0/dev/ttyS0\0" reads as "cat /dev/ttyS0". Returns empty
// when the file does not open, such as for a process that has exited.
QString CommandLineOf(const QString &proc, const QString &pid)
{
    QFile file(proc + QLatin1Char('/') + pid + QStringLiteral("/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.read(4096);
    while (text.endsWith('\0'))
        text.chop(1);
    text.replace('\0', ' ');
    return diagnosis::EscapeControls(QString::fromLocal8Bit(text));
}

// "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF": the locker's pid and the file's device
// (hexadecimal major:minor) and inode.
std::vector<int> FlockHolders(const QString &device, const QString &proc)
{
    struct stat node {};
    if (::stat(QFile::encodeName(device).constData(), &node) != 0)
        return {};
    // The key is formatted like the locks file's field: major and minor as two-digit hexadecimal,
    // the inode in decimal. It is compared without case because the hex digits may come in either
    // case.
    const QString file = QStringLiteral("%1:%2:%3")
                             .arg(major(node.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(minor(node.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(node.st_ino);
    QFile locks(proc + QStringLiteral("/locks"));
    std::vector<int> pids;
    if (!locks.open(QIODevice::ReadOnly))
        return pids;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    while (!locks.atEnd()) {
        const QStringList fields =
            QString::fromLatin1(locks.readLine()).split(blanks, Qt::SkipEmptyParts);
        // Only FLOCK entries are matched, and field 4 is the pid. A field that does not read as a
        // number gives 0, which DeviceHolders drops.
        if (fields.size() >= 6 && fields.at(1) == QLatin1String("FLOCK") &&
            fields.at(5).compare(file, Qt::CaseInsensitive) == 0)
            pids.push_back(fields.at(4).toInt());
    }
    return pids;
}

// The text as the record has it: control characters escaped. Most lines have none: they are
// copied as they are in one pass that also looks for what the escaping would change, and
// only a line that has something goes through the escaping's character-by-character copy.
void AppendShown(QByteArray &to, const QString &text, bool escape)
{
    if (!escape) {
        to += text.toUtf8();
        return;
    }
    const char16_t *const data = QStringView(text).utf16();
    const qsizetype size = text.size();
    const qsizetype at = to.size();
    // The low byte of each UTF-16 unit is written straight in, which is right only for plain text;
    // the check below decides whether to keep it.
    to.resize(at + size);
    char *const out = to.data() + at;
    bool plain = true;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i];
        out[i] = char(c);
        // Printable ASCII but the backslash: what the escaping leaves as it is.
        plain &= char16_t(c - 0x20) < 0x5f && c != u'\\';
    }
    // Tilde (0x7E) gives 0x5E and stays plain, while DEL (0x7F) gives 0x5F and is not. A tab
    // (0x09) wraps below zero to a large value, and é (0xE9) gives 0xC9. In any such case the raw
    // bytes are cut off again and the escaped UTF-8 replaces them.
    if (!plain) {
        to.truncate(at);
        to += diagnosis::EscapeControls(text).toUtf8();
    }
}

QString GroupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    // Falls back to the numeric gid when the group database has no entry for it.
    return entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

} // namespace

void AddPortArguments(QCommandLineParser &parser)
{
    parser.addPositionalArgument(QStringLiteral("PORT"), QStringLiteral("COM number or device"));
    parser.addPositionalArgument(QStringLiteral("SETTINGS"), QStringLiteral("9600,n,8,1"),
                                 QStringLiteral("[SETTINGS]"));
}

QCommandLineOption LogOption()
{
    return {QStringLiteral("log"),
            QStringLiteral("Append every line sent and received to FILE, with its time."),
            QStringLiteral("FILE")};
}

// Removes PORT from the list so the caller goes on with what remains, and throws a UsageError when
// nothing was given.
PortChoice TakePort(QStringList &positional)
{
    if (positional.isEmpty())
        throw UsageError(QStringLiteral("missing PORT"));
    return ReadPort(positional.takeFirst());
}

// A leading slash means a device path, used both to open and to name the port. Otherwise only a
// whole number from 1 to 96 is taken, so "3" gives the device from ComPortDevice(3) and a name
// like "COM3 (that device)".
PortChoice ReadPort(const QString &text)
{
    if (text.startsWith(QLatin1Char('/')))
        return {text, text};
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < 1 || number > HighestComNumber)
        throw UsageError(BadPort.arg(text));
    const QString device = ComPortDevice(number);
    return {device, QStringLiteral("COM%1 (%2)").arg(number).arg(device)};
}

// Only checks the text with ParseSerialSettings; it returns the original local 8-bit bytes, not
// the parsed values.
QByteArray ReadSettings(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    if (!ParseSerialSettings(std::string_view(bytes.constData(), std::size_t(bytes.size()))))
        throw UsageError(BadSettings.arg(text));
    return bytes;
}

// Looks only at the first non-blank character, so "9600,x" passes here and is judged only by
// ReadSettings.
bool LooksLikeSettings(const QString &text)
{
    static const QRegularExpression rateFirst(QStringLiteral("^\\s*[0-9]"));
    return rateFirst.match(text).hasMatch();
}

int ReadQuietMs(const QString &text)
{
    // One to five digits keep toInt from overflowing and reject signs and spaces. "250" gives 250,
    // "-5" and "0" give 0, and "99999" exceeds 60000; the last three throw.
    static const QRegularExpression plainNumber(QStringLiteral("^[0-9]{1,5}$"));
    const int ms = plainNumber.match(text).hasMatch() ? text.toInt() : 0;
    if (ms < 1 || ms > LongestQuietMs)
        throw UsageError(BadQuiet.arg(text));
    return ms;
}

// A process counts when any of its descriptors links to the device's canonical path, or when it
// holds a flock on the node. Both lists leave out this process. Sorting and removing duplicates
// lists a process found both ways once. When the device does not resolve, only the flock check
// runs.
std::vector<Holder> DeviceHolders(const QString &device, const QString &proc)
{
    const QString target = QFileInfo(device).canonicalFilePath();
    std::vector<int> pids;
    if (!target.isEmpty()) {
        const QString self = QString::number(::getpid());
        const QDir processes(proc);
        for (const QString &pid : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            // Non-numeric /proc entries are not processes and are skipped.
            if (pid == self || pid.front() < QLatin1Char('0') || pid.front() > QLatin1Char('9'))
                continue;
            const QDir fds(proc + QLatin1Char('/') + pid + QStringLiteral("/fd"));
            for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
                if (fd.symLinkTarget() == target) {
                    pids.push_back(pid.toInt());
                    break;
                }
            }
        }
    }
    for (const int pid : FlockHolders(device, proc)) {
        if (pid > 0 && pid != ::getpid())
            pids.push_back(pid);
    }
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<Holder> holders;
    for (const int pid : pids)
        holders.push_back({pid, CommandLineOf(proc, QString::number(pid))});
    return holders;
}

// Joins holders as "process 1234 (cat /dev/ttyS0), process 99", leaving out the parentheses when
// the command line could not be read.
QString HoldersText(const std::vector<Holder> &holders)
{
    QStringList texts;
    for (const Holder &holder : holders)
        texts << (holder.command.isEmpty()
                      ? QStringLiteral("process %1").arg(holder.pid)
                      : QStringLiteral("process %1 (%2)").arg(holder.pid).arg(holder.command));
    return texts.join(QStringLiteral(", "));
}

QString RefusalLine(const PortChoice &port, const OpenResult &result)
{
    QString line = QStringLiteral("%1 does not open: %2").arg(port.name, result.reason);
    // Holders are looked up when the refusal is written, so one that exits in between is not
    // named.
    if (result.refusal == OpenRefusal::Held) {
        const QString holders = HoldersText(DeviceHolders(port.device));
        line = QStringLiteral("%1 does not open: another program holds it%2")
                   .arg(port.name, holders.isEmpty() ? QString() : QStringLiteral(": ") + holders);
    } else if (result.refusal == OpenRefusal::NoPermission) {
        line += QStringLiteral(" (%1)").arg(AccessText(ReadAccessFacts(port.device)));
    }
    return line;
}

// A missing node sets only exists and mayOpen; the other facts keep their defaults. inGroupNow is
// what this process holds now, while inGroupListed is what the passwd and group databases list for
// the user. AccessText uses the difference between them to tell a membership that needs a new
// login.
AccessFacts ReadAccessFacts(const QString &device)
{
    AccessFacts facts;
    const QByteArray path = QFile::encodeName(device);
    struct stat node {};
    if (::stat(path.constData(), &node) != 0) {
        facts.exists = false;
        facts.mayOpen = false;
        return facts;
    }
    facts.mayOpen = ::access(path.constData(), R_OK | W_OK) == 0;
    const passwd *me = ::getpwuid(::geteuid());
    facts.user =
        me != nullptr ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid());
    facts.group = GroupName(node.st_gid);
    facts.groupMayUse = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // The first call only counts the supplementary groups and the second fills them. A failing
    // call gives -1, which clamps to 0 and so to an empty list.
    std::vector<gid_t> groups(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(std::size_t(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
    facts.inGroupNow = ::getegid() == node.st_gid ||
                       std::find(groups.begin(), groups.end(), node.st_gid) != groups.end();
    if (me != nullptr && me->pw_gid == node.st_gid)
        facts.inGroupListed = true;
    if (const group *entry = ::getgrgid(node.st_gid); entry != nullptr && me != nullptr) {
        for (char **member = entry->gr_mem; *member != nullptr; ++member)
            facts.inGroupListed = facts.inGroupListed || qstrcmp(*member, me->pw_name) == 0;
    }
    return facts;
}

// The order of the checks picks the advice. Take a device readable and writable by group dialout,
// and a user added to dialout after logging in: groupMayUse is true, inGroupNow false and
// inGroupListed true, which gives the log-out-and-in message. If the user is not listed, the
// usermod suggestion is given instead.
QString AccessText(const AccessFacts &facts)
{
    if (!facts.exists)
        return QStringLiteral("no: the device does not exist");
    if (facts.mayOpen)
        return QStringLiteral("yes");
    if (facts.groupMayUse && !facts.inGroupNow && facts.inGroupListed)
        return QStringLiteral("no: %1 is in group %2 since the last login; log out and in again")
            .arg(facts.user, facts.group);
    if (facts.groupMayUse && !facts.inGroupNow)
        return QStringLiteral("no: only group %1 may use it; sudo usermod -aG %1 %2, then log "
                              "in again")
            .arg(facts.group, facts.user);
    return QStringLiteral("no: the device's permissions keep out %1 (ask its owner)")
        .arg(facts.user);
}

QString Timestamp(const QDateTime &moment)
{
    // Converting to a fixed offset equal to its own keeps the local time, and the text carries its
    // UTC offset.
    return moment.toOffsetFromUtc(moment.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

// Formats only when the millisecond changes, so lines logged within one millisecond share the same
// text. The returned reference changes at the next call that sees a new millisecond.
const QString &TimestampNow()
{
    static qint64 lastMs = -1;
    static QString stamp;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (now != lastMs) {
        lastMs = now;
        stamp = Timestamp(QDateTime::fromMSecsSinceEpoch(now));
    }
    return stamp;
}

QString HexOf(QByteArrayView bytes)
{
    // "\x01\xff" gives "01 ff".
    return QString::fromLatin1(bytes.toByteArray().toHex(' '));
}

SessionLog::SessionLog(const QString &path)
{
    // With no path the file stays closed, and every writer below returns early through its isOpen
    // check.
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

// Writes the whole batch in one Put, with the hex line first and then each text line. The reserve
// counts three characters per hex byte and 40 per line for the stamp and marks.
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

// Events are written unescaped and marked '*'.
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

// A short or failed write is reported once, and the log is then closed so later writes skip it.
void SessionLog::Put(const QByteArray &bytes)
{
    if (file_.write(bytes) == bytes.size())
        return;
    WriteFailed(QStringLiteral("the log %1").arg(file_.fileName()), file_.errorString());
    file_.close();
}

// Builds "<stamp> <direction> <text>\n". The stamp is ASCII, so each UTF-16 unit is copied as one
// byte.
void SessionLog::Append(QByteArray &to, QChar direction, const QString &text, bool escape)
{
    const QString &stamp = TimestampNow();
    const qsizetype at = to.size();
    to.resize(at + stamp.size());
    const QStringView stampText(stamp);
    std::copy(stampText.utf16(), stampText.utf16() + stampText.size(), to.data() + at);
    to += ' ';
    to += char(direction.unicode());
    to += ' ';
    AppendShown(to, text, escape);
    to += '\n';
}

// In one pass over the encoded bytes, from one carriage return to the next.
QByteArray PrintedText(const QString &text)
{
    QByteArray bytes = text.toLocal8Bit();
    char *const begin = bytes.data();
    const char *from = begin;
    const char *const end = begin + bytes.size();
    char *to = begin;
    while (from < end) {
        const auto *found =
            static_cast<const char *>(std::memchr(from, '\r', std::size_t(end - from)));
        const char *const stop = found != nullptr ? found : end;
        std::memmove(to, from, std::size_t(stop - from));
        to += stop - from;
        if (found == nullptr)
            break;
        *to++ = '\n';
        from = found + 1;
        if (from < end && *from == '\n')
            ++from;
    }
    bytes.truncate(to - begin);
    return bytes;
}

// CR, LF and CR LF each end a line, and "\n\n" yields an empty line. Text after the last line end
// waits in rest_ and starts the next line. Take("ab\r") returns ["ab"] and sets afterReturn_, and
// then Take("\ncd") skips the LF, returns nothing and keeps "cd". An empty chunk leaves
// afterReturn_ set.
QStringList LineSplitter::Take(const QString &text)
{
    QStringList lines;
    const QStringView view(text);
    const qsizetype size = view.size();
    qsizetype start = 0;
    if (afterReturn_ && size > 0) {
        // The line feed of a carriage return that ended the line before.
        if (view.front() == u'\n')
            start = 1;
        afterReturn_ = false;
    }
    // Each kind of line end is looked for once from where the last one was found, not
    // character by character.
    qsizetype nextReturn = view.indexOf(u'\r', start);
    qsizetype nextFeed = view.indexOf(u'\n', start);
    while (nextReturn >= 0 || nextFeed >= 0) {
        const bool isReturn = nextFeed < 0 || (nextReturn >= 0 && nextReturn < nextFeed);
        const qsizetype end = isReturn ? nextReturn : nextFeed;
        const QStringView line = view.sliced(start, end - start);
        if (rest_.isEmpty()) {
            lines.append(line.toString());
        } else {
            rest_ += line;
            lines.append(std::exchange(rest_, QString()));
        }
        start = end + 1;
        // A CR at the end of the chunk cannot see whether an LF follows, so the next call checks.
        if (isReturn && start == size)
            afterReturn_ = true;
        else if (isReturn && view[start] == u'\n')
            ++start;
        // Only a kind whose found position is now behind start is searched again. This happens to
        // the LF of a CR LF.
        if (nextReturn >= 0 && nextReturn < start)
            nextReturn = view.indexOf(u'\r', start);
        if (nextFeed >= 0 && nextFeed < start)
            nextFeed = view.indexOf(u'\n', start);
    }
    rest_ += view.sliced(start);
    return lines;
}

// Hands over unfinished text and forgets a pending CR, so the next chunk's leading LF counts as a
// line end.
QString LineSplitter::TakeRest()
{
    afterReturn_ = false;
    return std::exchange(rest_, QString());
}

// Reads without waiting, one buffer at a time, until a read gives nothing or at least `most` bytes
// have come. A pass can go over `most` by up to one buffer. A negative count marks the line as
// gone.
Arrival DrainLine(int handle, ResponseText &decoder, qsizetype most)
{
    Arrival arrival;
    while (arrival.bytes.size() < most) {
        char buffer[SerialReadBufferSize] = {};
        const int count = sio_ins(handle, buffer, ReadWithoutWaiting);
        if (count <= 0) {
            arrival.gone = count < 0;
            return arrival;
        }
        arrival.bytes.append(buffer, count);
        arrival.text += decoder.Decode(QByteArrayView(buffer, count));
    }
    return arrival;
}

// A handle of 0 means refused. The refusal is shown and logged, and 0 is returned. The warning
// filter stays set after this call.
int OpenSessionLine(const PortChoice &port, const QByteArray &settings, SessionLog &record)
{
    // The refusal is told here, in one line; the line's own log would say it twice.
    QLoggingCategory::setFilterRules(QStringLiteral("nerit.serial.warning=false"));
    const OpenResult opened = OpenSerialLine(port.device, settings);
    if (opened.handle == 0) {
        const QString refusal = RefusalLine(port, opened);
        Note(refusal);
        record.Event(refusal);
    }
    return opened.handle;
}

// The rest timer is single-shot and precise. Its callback and the line callbacks are tied to
// context_, so they stop once context_ is destroyed.
LineWatch::LineWatch(int handle, QEventLoop &loop, std::function<void(const Arrival &)> arrived)
    : handle_(handle), loop_(loop), arrived_(std::move(arrived))
{
    rest_.setSingleShot(true);
    rest_.setTimerType(Qt::PreciseTimer);
    rest_.setInterval(RestMs);
    QObject::connect(&rest_, &QTimer::timeout, &context_, [this] { Rested(); });
    WatchSerialLine(
        handle, &context_, [this] { Woken(); }, [this] { Lost(); });
}

// Returns whether anything arrived. Arrived bytes go to the callback before Lost, so the last data
// is delivered before the loop quits.
bool LineWatch::Take()
{
    // The read that takes in more reports it too; the drain under way takes it.
    if (taking_ || gone_)
        return false;
    taking_ = true;
    const Arrival arrival = DrainLine(handle_, decoder_, PassBytes);
    taking_ = false;
    if (!arrival.bytes.isEmpty())
        arrived_(arrival);
    if (arrival.gone)
        Lost();
    // A full pass left more waiting, and a rest under way goes on to its end: either way the
    // rest's end takes what is there.
    else if (arrival.bytes.size() >= PassBytes || rest_.isActive())
        Rest();
    return !arrival.bytes.isEmpty();
}

// An arrival during a rest is left for Rested to take.
void LineWatch::Woken()
{
    if (rest_.isActive())
        return;
    if (Take())
        Rest();
}

void LineWatch::Rested()
{
    // Closed during the rest: nothing to take, and nothing went away.
    if (SerialDescriptor(handle_) < 0)
        return;
    // Found nothing: the empty read has the line wake us at the next arrival again.
    if (Take())
        Rest();
}

// Starting only an idle timer means more arrivals do not push a rest's end further away.
void LineWatch::Rest()
{
    if (gone_)
        return;
    RestSerialLine(handle_);
    if (!rest_.isActive())
        rest_.start();
}

// Ends the rest at once and takes what is waiting now.
void LineWatch::EndRest()
{
    rest_.stop();
    Take();
}

// gone_ stops every later Take and Rest, and quitting the loop ends the session's wait.
void LineWatch::Lost()
{
    gone_ = true;
    rest_.stop();
    loop_.quit();
}

// handed_ is the running byte count, and each command records where its bytes end in it.
void SentCommands::Handed(const QByteArray &command, qsizetype bytesOnLine)
{
    handed_ += bytesOnLine;
    commands_.push_back({command, handed_});
}

// waiting is the count of bytes still queued, clamped to what was handed. With commands of 5 and 7
// bytes, the ends are 5 and 12. Waiting 4 gives gone 8, so only the first is returned. Each
// command is returned once.
QList<QByteArray> SentCommands::Gone(qint64 waiting)
{
    const qint64 gone = handed_ - std::clamp<qint64>(waiting, 0, handed_);
    QList<QByteArray> commands;
    while (!commands_.empty() && commands_.front().end <= gone) {
        commands << std::move(commands_.front().command);
        commands_.pop_front();
    }
    return commands;
}

// With 8 data bits, no parity and 1 stop bit, a byte is 10 bits. At 9600 baud, 960 bytes take 1000
// ms on the line, giving a bound of 1000 × 2 + 1000 = 3000 ms. A rate below 1 counts as 1, and
// negative bytes count as 0.
std::chrono::milliseconds DrainBound(const SerialSettings &settings, qint64 bytes)
{
    // A start bit, the data bits, a parity bit where there is one, the stop bits.
    const int bitsPerByte =
        1 + settings.DataBits + (settings.Parity == ParityMode::None ? 0 : 1) + settings.StopBits;
    const double onLineMs =
        double(std::max<qint64>(bytes, 0)) * bitsPerByte * 1000.0 / std::max(settings.BaudRate, 1);
    // Twice the time on the line, and a second more: USB adapters send in frames of their
    // own, and a loaded system wakes us late.
    constexpr double Slack = 2.0;
    constexpr double LatencyMs = 1000.0;
    return std::chrono::milliseconds(std::llround(onLineMs * Slack + LatencyMs));
}

// Without a wait time, the commands count as interrupted.
QString NotSentText(qsizetype commands, std::optional<std::chrono::milliseconds> waited)
{
    const QString count =
        commands == 1 ? QStringLiteral("1 command") : QStringLiteral("%1 commands").arg(commands);
    return waited ? QStringLiteral("not sent: %1 the line did not take within %2")
                        .arg(count, SecondsText(*waited))
                  : QStringLiteral("not sent: %1 (interrupted)").arg(count);
}

// The same text goes to the user and to the log.
void TellLineGone(const PortChoice &port, SessionLog &record)
{
    Note(LineGone.arg(port.name));
    record.Event(LineGone.arg(port.name));
}

} // namespace nerit::cli
