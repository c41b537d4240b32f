/*
 * Turns an IPv6 address into its network's text by clearing the lower eight bytes.
 */
#include "webframework/AddressGroup.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v6.hpp>

namespace webframework {

std::string addressGroup(std::string_view address)
{
    boost::system::error_code ec;
    const auto parsed = boost::asio::ip::make_address(std::string(address), ec);
    // With an error code passed, make_address does not throw, so unparsable text also comes back
    // unchanged.
    if (ec || !parsed.is_v6())
        return std::string(address);
    auto bytes = parsed.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

} // namespace webframework
