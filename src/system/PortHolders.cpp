/*
 * Finds through the proc file system which processes hold a UDP port or a serial device.
 * UdpPortOwners reads the kernel's UDP socket tables for sockets bound to the port, then maps
 * their inodes to pids through one pass over every process's descriptor links. DeviceHolders
 * compares the same links with the device's canonical path and adds the pids with an flock on it
 * from the lock table. Holders' command lines are read from proc and passed through
 * EscapeControls.
 */
#include "PortHolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace nerit {

namespace {

// Columns of /proc/net/udp: "sl local_address rem_address st ... uid timeout inode ..."
constexpr int LocalColumn = 1;
// Counted after blanks are collapsed, with "sl" as column 0.
constexpr int InodeColumn = 9;

// proc writes each 32-bit word of an address in the host's byte order, as hex.
QByteArray AddressBytes(const QString &hex)
{
    QByteArray bytes;
    for (qsizetype word = 0; word + 8 <= hex.size(); word += 8) {
        bool ok = false;
        // The bytes of the parsed value are appended as they sit in memory, which undoes proc's
        // host-order writing. On a little-endian host "0100007F" is 0x0100007F, stored as 7F 00 00
        // 01, which is 127.0.0.1. An IPv6 address is four such words, 16 bytes.
        const quint32 value = hex.mid(word, 8).toUInt(&ok, 16);
        if (!ok)
            return {};
        bytes.append(reinterpret_cast<const char *>(&value), sizeof value);
    }
    return bytes;
}

QString EndpointText(const QString &local)
{
    const qsizetype colon = local.indexOf(QLatin1Char(':'));
    const QByteArray address = AddressBytes(local.left(colon));
    const QString port = QString::number(local.mid(colon + 1).toUInt(nullptr, 16));
    char text[INET6_ADDRSTRLEN] = {};
    if (address.size() == 4 && ::inet_ntop(AF_INET, address.constData(), text, sizeof text))
        return QString::fromLatin1(text) + QLatin1Char(':') + port;
    if (address.size() == 16 && ::inet_ntop(AF_INET6, address.constData(), text, sizeof text))
        return QLatin1Char('[') + QString::fromLatin1(text) + QStringLiteral("]:") + port;
    return local;
}

QString ReadText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}

// The one scan of the descriptors under proc: each link target of every process we may look
// into, by pid, until `visit` returns false for that process.
void ForEachDescriptor(const QString &proc,
                       const std::function<bool(int pid, const char *target)> &visit)
{
    const QStringList entries = QDir(proc).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const int pid = entry.toInt(&isPid);
        if (!isPid)
            continue;
        const QString fdDir = proc + QLatin1Char('/') + entry + QStringLiteral("/fd");
        // Read as links, not followed: a socket's "socket:[inode]" is no path.
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            const QByteArray link = QFile::encodeName(fdDir + QLatin1Char('/') + fd);
            char target[PATH_MAX] = {};
            // readlink writes no closing zero, so the buffer starts zeroed and one byte is kept
            // back for it. A process whose fd directory cannot be listed yields no entries.
            const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
            // Returning false ends only this process's descriptors; the scan goes on with the next
            // pid.
            if (n > 0 && !visit(pid, target))
                break;
        }
    }
}

// The descriptors of every process we may look into, as socket inode to process id.
std::map<unsigned long long, int> SocketHolders(const QString &proc)
{
    std::map<unsigned long long, int> holders;
    ForEachDescriptor(proc, [&](int pid, const char *target) {
        unsigned long long inode = 0;
        if (std::sscanf(target, "socket:[%llu]", &inode) == 1)
            holders.emplace(inode, pid);
        return true;
    });
    return holders;
}

// "1: FLOCK  ADVISORY  WRITE 1234 00:19:3 0 EOF": the locker's pid and the file's device
// (hexadecimal major:minor) and inode.
std::vector<int> FlockHolders(const QString &device, const QString &proc)
{
    struct stat node {};
    if (::stat(QFile::encodeName(device).constData(), &node) != 0)
        return {};
    // Written as in proc's lock table: major and minor in hexadecimal padded to two places, the
    // inode in decimal. Major 4, minor 64 and inode 1234 give "04:40:1234".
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
        // The fields are "1:", FLOCK, mode, access, pid and device. A waiting lock's line has "->"
        // where FLOCK would stand and is passed over.
        if (fields.size() >= 6 && fields.at(1) == QLatin1String("FLOCK") &&
            fields.at(5).compare(file, Qt::CaseInsensitive) == 0)
            pids.push_back(fields.at(4).toInt());
    }
    return pids;
}

// A device holder's command line: its first 4 KiB, arguments joined by blanks.
QString DeviceHolderCommand(const QString &proc, int pid)
{
    QFile file(proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.read(4096);
    // cmdline ends each argument with a zero. Trailing zeros are cut before the rest become
    // blanks, so "a\0b\0" gives "a b".
    while (text.endsWith('\0'))
        text.chop(1);
    text.replace('\0', ' ');
    return EscapeControls(QString::fromLocal8Bit(text));
}

} // namespace

QString EscapeControls(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            // The backslash is doubled first, so a program's own "\n" text comes out as "\\n" and
            // cannot look like an escape made here.
            escaped += QStringLiteral("\\\\");
            break;
        case '\n':
            escaped += QStringLiteral("\\n");
            break;
        case '\r':
            escaped += QStringLiteral("\\r");
            break;
        case '\t':
            escaped += QStringLiteral("\\t");
            break;
        default:
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                escaped += QStringLiteral("\\x{%1}").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                escaped += c;
        }
    }
    return escaped;
}

std::vector<PortOwner> UdpPortOwners(std::uint16_t port, const QString &proc)
{
    std::vector<PortOwner> owners;
    for (const char *table : {"/net/udp", "/net/udp6"}) {
        const QStringList lines = ReadText(proc + QLatin1String(table)).split(QLatin1Char('\n'));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // simplified collapses the runs of blanks proc aligns its columns with, so a single
            // space splits them.
            const QStringList columns = lines[i].simplified().split(QLatin1Char(' '));
            if (columns.size() <= InodeColumn)
                continue;
            const QString &local = columns[LocalColumn];
            const qsizetype colon = local.indexOf(QLatin1Char(':'));
            bool ok = false;
            if (colon < 0 || local.mid(colon + 1).toUInt(&ok, 16) != port || !ok)
                continue;
            PortOwner owner;
            owner.localAddress = EndpointText(local);
            owner.inode = columns[InodeColumn].toULongLong();
            owners.push_back(owner);
        }
    }
    // The descriptor scan covers every process, so it is skipped when no socket is bound to the
    // port.
    if (owners.empty())
        return owners;
    const auto holders = SocketHolders(proc);
    for (PortOwner &owner : owners) {
        const auto holder = holders.find(owner.inode);
        if (holder == holders.end())
            continue;
        owner.pid = holder->second;
        QString commandLine =
            ReadText(proc + QLatin1Char('/') + QString::number(owner.pid) + "/cmdline");
        // The arguments end each with a NUL; the last one's is no separator.
        if (commandLine.endsWith(QChar(0)))
            commandLine.chop(1);
        commandLine.replace(QChar(0), QLatin1Char(' '));
        // A process with an empty command line, such as a kernel thread, is named by its comm file
        // instead, without that file's closing newline.
        if (commandLine.isEmpty()) {
            commandLine = ReadText(proc + QLatin1Char('/') + QString::number(owner.pid) + "/comm");
            if (commandLine.endsWith(QLatin1Char('\n')))
                commandLine.chop(1);
        }
        owner.command = EscapeControls(commandLine);
    }
    return owners;
}

std::vector<Holder> DeviceHolders(const QString &device, const QString &proc)
{
    // canonicalFilePath resolves links, so a device named through a link matches the path the
    // descriptors point at. For a device that does not exist it is empty, and the descriptor scan
    // is skipped.
    const QByteArray target = QFile::encodeName(QFileInfo(device).canonicalFilePath());
    const int self = ::getpid();
    std::vector<int> pids;
    if (!target.isEmpty()) {
        ForEachDescriptor(proc, [&](int pid, const char *open) {
            if (pid == self || target != open)
                return true;
            pids.push_back(pid);
            return false;
        });
    }
    for (const int pid : FlockHolders(device, proc)) {
        // A lock line whose pid does not read gives 0 and is dropped, as is this process.
        if (pid > 0 && pid != self)
            pids.push_back(pid);
    }
    // A pid found both by descriptor and by lock is listed once, and the holders come out in
    // ascending pid order.
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    std::vector<Holder> holders;
    for (const int pid : pids)
        holders.push_back({pid, DeviceHolderCommand(proc, pid)});
    return holders;
}

} // namespace nerit
