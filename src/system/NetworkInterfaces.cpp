/*
 * Copies the system's interfaces from QNetworkInterface into plain records: their flags and IPv4
 * subnets as 32-bit values in network byte order. BroadcastInterfaces filters AllInterfaces'
 * records down to those a broadcast can leave by.
 */
#include "NetworkInterfaces.h"

#include <QNetworkInterface>
#include <QtEndian>

namespace nerit {

namespace {

std::uint32_t NetworkOrder(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol
               ? qToBigEndian<std::uint32_t>(address.toIPv4Address())
               : 0;
}

NetworkInterface StateOf(const QNetworkInterface &system)
{
    const auto flags = system.flags();
    NetworkInterface state;
    state.name = system.name();
    state.index = static_cast<unsigned>(system.index());
    state.up = flags.testFlag(QNetworkInterface::IsUp);
    state.running = flags.testFlag(QNetworkInterface::IsRunning);
    state.canBroadcast = flags.testFlag(QNetworkInterface::CanBroadcast);
    state.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
    state.pointToPoint = flags.testFlag(QNetworkInterface::IsPointToPoint);
    for (const QNetworkAddressEntry &entry : system.addressEntries()) {
        if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        state.addresses.push_back(Ipv4Subnet{NetworkOrder(entry.ip()),
                                             NetworkOrder(entry.netmask()),
                                             NetworkOrder(entry.broadcast())});
    }
    return state;
}

} // namespace

std::vector<BroadcastInterface> BroadcastInterfaces()
{
    std::vector<BroadcastInterface> found;
    for (const NetworkInterface &i : AllInterfaces()) {
        // Whether the interface is running is not tested, and only its first IPv4 address is
        // taken.
        if (!i.up || !i.canBroadcast || i.loopback || i.addresses.empty())
            continue;
        found.push_back(BroadcastInterface{i.name, i.index, i.addresses.front().address,
                                           i.addresses.front().netmask});
    }
    return found;
}

std::vector<NetworkInterface> AllInterfaces()
{
    std::vector<NetworkInterface> found;
    for (const QNetworkInterface &system : QNetworkInterface::allInterfaces())
        found.push_back(StateOf(system));
    return found;
}

QString InterfaceName(unsigned index)
{
    const QString name = QNetworkInterface::interfaceNameFromIndex(static_cast<int>(index));
    // Index 0 always gives "0".
    return index == 0 || name.isEmpty() ? QString::number(index) : name;
}

} // namespace nerit
