/*
 * Finds out whether the current user may open a serial device and words the answer in one line.
 * ReadAccessFacts stats the device and asks access(2) for read and write. It then compares the
 * device's group with the process's effective and supplementary groups and with the group
 * database. AccessText checks the facts in a fixed order and returns the first case that fits.
 */
#include "PortAccess.h"

#include <QFile>
#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace nerit::cli {

namespace {

QString GroupName(gid_t gid)
{
    const group *entry = ::getgrgid(gid);
    // A gid the group database does not know is shown as its number.
    return entry != nullptr ? QString::fromLocal8Bit(entry->gr_name) : QString::number(gid);
}

} // namespace

AccessFacts ReadAccessFacts(const QString &device)
{
    AccessFacts facts;
    const QByteArray path = QFile::encodeName(device);
    struct stat node {};
    // A device that stat cannot reach counts as missing and not openable. The other facts keep
    // their defaults.
    if (::stat(path.constData(), &node) != 0) {
        facts.exists = false;
        facts.mayOpen = false;
        return facts;
    }
    // access(2) checks with the real user and group IDs, not the effective ones.
    facts.mayOpen = ::access(path.constData(), R_OK | W_OK) == 0;
    const passwd *me = ::getpwuid(::geteuid());
    facts.user =
        me != nullptr ? QString::fromLocal8Bit(me->pw_name) : QString::number(::geteuid());
    facts.group = GroupName(node.st_gid);
    facts.groupMayUse = (node.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    // The first getgroups call only counts the groups (a failure counts as 0). The second fills
    // them and trims the vector to the number written.
    std::vector<gid_t> groups(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(std::size_t(std::max(::getgroups(int(groups.size()), groups.data()), 0)));
    facts.inGroupNow = ::getegid() == node.st_gid ||
                       std::find(groups.begin(), groups.end(), node.st_gid) != groups.end();
    // The user's primary group counts as listed, as does any group whose member list names the
    // user.
    if (me != nullptr && me->pw_gid == node.st_gid)
        facts.inGroupListed = true;
    if (const group *entry = ::getgrgid(node.st_gid); entry != nullptr && me != nullptr) {
        for (char **member = entry->gr_mem; *member != nullptr; ++member)
            facts.inGroupListed = facts.inGroupListed || qstrcmp(*member, me->pw_name) == 0;
    }
    return facts;
}

QString AccessText(const AccessFacts &facts)
{
    if (!facts.exists)
        return QStringLiteral("no: the device does not exist");
    if (facts.mayOpen)
        return QStringLiteral("yes");
    // This case comes before the usermod advice, so a user already added is told to log in again
    // rather than to add themself twice.
    if (facts.groupMayUse && !facts.inGroupNow && facts.inGroupListed)
        return QStringLiteral("no: %1 is in group %2 since the last login; log out and in again")
            .arg(facts.user, facts.group);
    if (facts.groupMayUse && !facts.inGroupNow)
        return QStringLiteral("no: only group %1 may use it; sudo usermod -aG %1 %2, then log "
                              "in again")
            .arg(facts.group, facts.user);
    // Reached when the group lacks read and write, or when the user already runs in that group and
    // is still refused.
    return QStringLiteral("no: the device's permissions keep out %1 (ask its owner)")
        .arg(facts.user);
}

} // namespace nerit::cli
