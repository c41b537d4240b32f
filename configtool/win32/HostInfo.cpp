/*
 * Finds the computer's name and IPv4 address through Windows and Winsock calls and gives each as
 * narrow text. The address is found in two ways, from the list of network adapters or by resolving
 * the host name, and both turn the socket address into text with dotted. A failed system call
 * shows in the result, as an empty string or the loopback address, not as an exception.
 */
#include "configtool/win32/HostInfo.h"

#include "platform/windows/Text.h"

#include <vector>
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

namespace hostinfo {

namespace {
const char* const kLoopback = "127.0.0.1";

// Reads the address as IPv4 without checking, so callers test the family for AF_INET first.
std::string dotted(const sockaddr* address)
{
    char text[INET_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    if (!::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text))
        return {};
    return text;
}
} // namespace

std::string computerName()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!::GetComputerNameW(name, &size))
        return {};
    // On success size holds the length without the terminator.
    return platform::narrowed(std::wstring(name, size));
}

std::string currentAddress()
{
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // Starting from the overflow code lets the loop run once; on a real overflow the call has
    // written the needed size, which the next round allocates.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_INET,
            GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        return kLoopback;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (address->sa_family != AF_INET)
                continue;
            const std::string text = dotted(address);
            if (!text.empty() && text.rfind("127.", 0) != 0)
                return text;
        }
    }
    return kLoopback;
}

std::string resolvedAddress()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host) != 0)
        return {};
    addrinfo hints {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return {};
    std::string address;
    for (const addrinfo* entry = found; entry && address.empty(); entry = entry->ai_next) {
        if (entry->ai_family == AF_INET)
            address = dotted(entry->ai_addr);
    }
    ::freeaddrinfo(found);
    return address;
}

bool isOnline(const std::string& address)
{
    return !address.empty() && address != kLoopback;
}

} // namespace hostinfo
