/*
 * Reads the machine's name and IPv4 address through Qt's network classes, either from its
 * interfaces or by resolving its own host name.
 */
#include "configtool/HostInfo.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

namespace hostinfo {

namespace {
const QString kLoopback = QStringLiteral("127.0.0.1");
}

QString computerName()
{
    return QHostInfo::localHostName();
}

QString currentAddress()
{
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        // An interface can be up without being ready to carry traffic, so both flags are required.
        const auto flags = iface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning)
            || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
            // IPv6 entries are passed over, as is a loopback address assigned to an ordinary
            // interface.
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol && !entry.ip().isLoopback())
                return entry.ip().toString();
        }
    }
    return kLoopback;
}

QString resolvedAddress()
{
    // This lookup blocks the calling thread until the resolver answers or gives up.
    const QHostInfo info = QHostInfo::fromName(computerName());
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return QString();
}

bool isOnline(const QString& address)
{
    return !address.isEmpty() && address != kLoopback;
}

} // namespace hostinfo
