#include "Watch.h"

#include "Cli.h"
#include "Discovery.h"
#include "Failure.h"
#include "StopSignals.h"
#include "SystemState.h"

#include <QEventLoop>
#include <QTimer>
#include <QVariantMap>
#include <algorithm>

namespace nerit::cli {

namespace {

const QString Arrow = QStringLiteral(" -> ");
const QString Dropped =
    QStringLiteral("the system dropped %1 %2 during this scan (%3); run '%4 diagnose' to see why");
const QString BothCauses =
    QStringLiteral("%1 by the reverse-path filter, %2 in a full receive queue");
const QString NoInterfaceYet =
    QStringLiteral("no interface can broadcast yet; scanning again every %1");
const QString LinkDown = QStringLiteral("interface %1 is down or has no IPv4 address to broadcast "
                                        "from; its modules are gone after %2 missed scans");
const QString LinkGone = QStringLiteral("interface %1 is gone; its modules are gone after %2 "
                                        "missed scans");
const QString LinkBack = QStringLiteral("interface %1 is back; scanning through it again");

// Widths that hold the longest value of each column, so the lines of a watch line up though
// each is written on its own: a time with offset, "appeared", an address, a MAC, 65535.
const QList<qsizetype> Widths{29, 8, 15, 15, 17, 9, 14, 0};

QString EventName(WatchEvent::Kind kind)
{
    switch (kind) {
    case WatchEvent::Kind::Changed:
        return QStringLiteral("changed");
    case WatchEvent::Kind::Gone:
        return QStringLiteral("gone");
    case WatchEvent::Kind::Appeared:
        break;
    }
    return QStringLiteral("appeared");
}

// A value as the table shows it, for writing "old -> new" into one cell.
QString CellText(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList) {
        const QStringList list = value.toStringList();
        return list.isEmpty() ? QStringLiteral("-") : list.join(QLatin1Char(','));
    }
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    return value.isNull() ? QStringLiteral("-") : value.toString();
}

Listing EventListing(const Listing &module, bool table, bool withOld)
{
    Listing listing;
    listing.columns = {{QStringLiteral("time"), QStringLiteral("Time")},
                       {QStringLiteral("event"), QStringLiteral("Event")}};
    for (const Column &column : module.columns) {
        if (!table || !column.jsonOnly)
            listing.columns << column;
    }
    if (withOld)
        listing.columns << Column{QStringLiteral("old"), QString(), true};
    if (table) {
        for (qsizetype i = 0; i < listing.columns.size(); ++i)
            listing.columns[i].heading =
                listing.columns[i].heading.leftJustified(Widths.value(i, 0));
    }
    return listing;
}

QString TableLine(const WatchEvent &event, const QString &time)
{
    const Listing now = AsListing({event.module});
    Listing listing = EventListing(now, true, false);
    QVariantList row{time, EventName(event.kind)};
    const QVariantList &values = now.rows.front();
    const QVariantList old =
        event.before ? AsListing({*event.before}).rows.front() : QVariantList();
    for (qsizetype i = 0; i < now.columns.size(); ++i) {
        if (now.columns[i].jsonOnly)
            continue;
        if (!old.isEmpty() && old[i] != values[i])
            row << CellText(old[i]) + Arrow + CellText(values[i]);
        else
            row << values[i];
    }
    listing.rows << row;
    const QString text = Render(listing, Format::Table);
    return text.mid(text.indexOf(QLatin1Char('\n')) + 1);
}

QString JsonLine(const WatchEvent &event, const QString &time)
{
    const Listing now = AsListing({event.module});
    Listing listing = EventListing(now, false, event.before.has_value());
    QVariantList row{time, EventName(event.kind)};
    row << now.rows.front();
    if (event.before) {
        const Listing old = AsListing({*event.before});
        QVariantMap values;
        for (qsizetype i = 0; i < old.columns.size(); ++i)
            values.insert(old.columns[i].key, old.rows.front()[i]);
        row << values;
    }
    listing.rows << row;
    return Render(listing, Format::JsonLines);
}

qint64 Rise(const std::optional<qint64> &before, const std::optional<qint64> &after)
{
    return before && after && *after > *before ? *after - *before : 0;
}

// Waits without scanning, as long as a scan would have; false when a signal ended it.
bool Pause(std::chrono::milliseconds duration, const StopSignals &stop)
{
    if (stop.signal() != 0)
        return false;
    QEventLoop loop;
    QObject::connect(&stop, &StopSignals::arrived, &loop, &QEventLoop::quit);
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
    return stop.signal() == 0;
}

} // namespace

std::vector<WatchEvent> ModuleWatch::Update(const std::vector<ListedModule> &scan, bool complete)
{
    std::vector<WatchEvent> events;
    std::map<MacBytes, std::vector<ListedModule>> now;
    std::vector<MacBytes> order;
    for (const ListedModule &module : scan) {
        auto &rows = now[module.reply.MacAddress];
        if (rows.empty())
            order.push_back(module.reply.MacAddress);
        rows.push_back(module);
    }
    for (const MacBytes &mac : order) {
        std::vector<ListedModule> &rows = now[mac];
        const auto found = known_.find(mac);
        if (found == known_.end()) {
            for (const ListedModule &row : rows)
                events.push_back({WatchEvent::Kind::Appeared, row, {}});
            known_.emplace(mac, Tracked{rows, 0});
            continue;
        }
        Tracked &tracked = found->second;
        tracked.missed = 0;
        if (tracked.rows == rows)
            continue;
        if (tracked.rows.size() == 1 && rows.size() == 1) {
            events.push_back({WatchEvent::Kind::Changed, rows.front(), tracked.rows.front()});
        } else {
            // One MAC address with several settings: each row is followed by its values, so
            // a second module with a copied MAC address shows as one more, not as a change.
            std::vector<bool> matched(tracked.rows.size(), false);
            for (const ListedModule &row : rows) {
                std::size_t i = 0;
                while (i < tracked.rows.size() &&
                       (matched[i] || !(tracked.rows[i].reply == row.reply)))
                    ++i;
                if (i == tracked.rows.size()) {
                    events.push_back({WatchEvent::Kind::Appeared, row, {}});
                    continue;
                }
                matched[i] = true;
                if (!(tracked.rows[i] == row))
                    events.push_back({WatchEvent::Kind::Changed, row, tracked.rows[i]});
            }
            for (std::size_t i = 0; i < tracked.rows.size(); ++i) {
                if (!matched[i])
                    events.push_back({WatchEvent::Kind::Gone, tracked.rows[i], {}});
            }
        }
        tracked.rows = rows;
    }
    if (!complete)
        return events;
    for (auto it = known_.begin(); it != known_.end();) {
        if (now.contains(it->first) || ++it->second.missed < missedScans_) {
            ++it;
            continue;
        }
        for (const ListedModule &row : it->second.rows)
            events.push_back({WatchEvent::Kind::Gone, row, {}});
        it = known_.erase(it);
    }
    return events;
}

QString WatchHeading()
{
    Listing listing = EventListing(AsListing({}), true, false);
    return Render(listing, Format::Table);
}

QString WatchLines(const std::vector<WatchEvent> &events, Format format, const QDateTime &when)
{
    // With the offset, so lines from laptops in other time zones compare.
    const QString time = when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODateWithMs);
    QString text;
    for (const WatchEvent &event : events)
        text += format == Format::JsonLines ? JsonLine(event, time) : TableLine(event, time);
    return text;
}

QString DroppedRepliesNote(const diagnosis::KernelCounters &before,
                           const diagnosis::KernelCounters &after)
{
    const qint64 reversePath = Rise(before.reversePathDrops, after.reversePathDrops);
    const qint64 queue = Rise(before.udpRcvbufErrors, after.udpRcvbufErrors);
    const qint64 total = reversePath + queue;
    if (total == 0)
        return {};
    const QString why = reversePath > 0 && queue > 0
                            ? BothCauses.arg(reversePath).arg(queue)
                            : (reversePath > 0 ? QStringLiteral("reverse-path filter")
                                               : QStringLiteral("full receive queue"));
    return Dropped.arg(total)
        .arg(total == 1 ? QStringLiteral("reply") : QStringLiteral("replies"))
        .arg(why, ProgramName);
}

LinkState StateOf(const QString &name, const std::vector<NetworkInterface> &all,
                  const std::vector<BroadcastInterface> &usable)
{
    if (std::any_of(usable.begin(), usable.end(), [&](const auto &i) { return i.name == name; }))
        return LinkState::Usable;
    return std::any_of(all.begin(), all.end(), [&](const auto &i) { return i.name == name; })
               ? LinkState::Down
               : LinkState::Gone;
}

QString LinkNote(const QString &name, LinkState was, LinkState now, int missedScans)
{
    if (was == now)
        return {};
    switch (now) {
    case LinkState::Usable:
        return LinkBack.arg(name);
    case LinkState::Down:
        return LinkDown.arg(name).arg(missedScans);
    case LinkState::Gone:
        break;
    }
    return LinkGone.arg(name).arg(missedScans);
}

namespace {

// The named interfaces that can be sent through now, each once; a change of any since the
// last scan is told once, and one down or gone is left out, so its modules go missed.
std::vector<BroadcastInterface> NamedNow(const QStringList &names, int missedScans,
                                         std::map<QString, LinkState> &states)
{
    const std::vector<NetworkInterface> all = AllInterfaces();
    const std::vector<BroadcastInterface> usable = BroadcastInterfaces();
    std::vector<BroadcastInterface> via;
    for (const QString &name : names) {
        const LinkState state = StateOf(name, all, usable);
        const auto known = states.try_emplace(name, LinkState::Usable).first;
        const QString note = LinkNote(name, known->second, state, missedScans);
        if (!note.isEmpty())
            Note(note);
        known->second = state;
        const auto found = std::find_if(usable.begin(), usable.end(),
                                        [&](const auto &i) { return i.name == name; });
        if (found != usable.end() && std::none_of(via.begin(), via.end(), [&](const auto &i) {
                return i.index == found->index;
            }))
            via.push_back(*found);
    }
    return via;
}

} // namespace

int WatchModules(const WatchSettings &settings)
{
    // Named ones are checked before anything is sent, and again at each scan: one that goes
    // down or away is told once and left out until it is back.
    if (!settings.interfaces.isEmpty())
        (void)ChooseInterfaces(settings.interfaces);
    std::map<QString, LinkState> states;
    const auto listener = OpenListener();
    StopSignals stop;
    ModuleWatch watch(settings.missedScans);
    if (settings.format == Format::Table)
        Print(WatchHeading());
    QStringList lastFailures;
    bool lastDropped = false;
    bool first = true;
    while (stop.Poll() == 0) {
        // Read again each scan when none were named, so a cable plugged in during the watch
        // brings its interface in.
        std::vector<BroadcastInterface> via;
        if (!settings.interfaces.isEmpty()) {
            via = NamedNow(settings.interfaces, settings.missedScans, states);
            if (via.empty()) {
                // A scan of nothing: its modules are missed as they would be on a cable
                // pulled, and go after the usual scans.
                if (!Pause(settings.interval, stop))
                    break;
                first = false;
                lastFailures.clear();
                Print(WatchLines(watch.Update({}, true), settings.format,
                                 QDateTime::currentDateTime()));
                if (OutputGone())
                    break;
                continue;
            }
        } else {
            via = BroadcastInterfaces();
            if (via.empty()) {
                if (first)
                    (void)ChooseInterfaces({}); // throws, saying what to do
                const QString note = NoInterfaceYet.arg(SecondsText(settings.interval));
                if (lastFailures != QStringList{note})
                    Note(note);
                lastFailures = {note};
                if (!Pause(settings.interval, stop))
                    break;
                continue;
            }
        }
        const auto before = diagnosis::ReadCounters();
        DiscoveryRound round = Discover(*listener, via, settings.interval, {}, &stop);
        const auto after = diagnosis::ReadCounters();
        // A named interface that went down or away during the scan is told as such, not by
        // the socket's error.
        if (!settings.interfaces.isEmpty() && !SendFailures(round).isEmpty()) {
            const auto usable = NamedNow(settings.interfaces, settings.missedScans, states);
            std::erase_if(round.sends, [&](const SendResult &send) {
                return !send.failure.isEmpty() &&
                       std::none_of(usable.begin(), usable.end(),
                                    [&](const auto &i) { return i.name == send.via.name; });
            });
        }
        // A failure to send is told once, not on every scan, until it changes.
        const QStringList failures = SendFailures(round);
        if (first) {
            RequireSent(round); // tells each failure; throws when nothing left
        } else {
            for (const QString &failure : failures) {
                if (!lastFailures.contains(failure))
                    Note(failure);
            }
        }
        first = false;
        lastFailures = failures;
        if (!settings.interfaces.isEmpty())
            KeepOnlyThrough(round, via);
        const bool complete = round.signal == 0 && round.anySent();
        const auto events = watch.Update(MergeSightings(round.sightings), complete);
        Print(WatchLines(events, settings.format, QDateTime::currentDateTime()));
        if (OutputGone())
            break;
        NoteOtherDatagrams(round);
        // Told once while the drops go on, so the list is not buried under the same line.
        const QString dropped = DroppedRepliesNote(before, after);
        if (!dropped.isEmpty() && !lastDropped)
            Note(dropped);
        lastDropped = !dropped.isEmpty();
        if (!round.anySent() && !Pause(settings.interval, stop))
            break;
    }
    return 0;
}

} // namespace nerit::cli
