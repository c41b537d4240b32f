// A client as the login throttle and the per-address connection cap count it: an IPv4 address
// alone, an IPv6 address by its /64 network, which one host commonly holds whole (and can
// draw any number of addresses from).
#pragma once

#include <string>
#include <string_view>

namespace webframework {

// "192.0.2.7" stays as it is; "2001:db8:1:2:aa::5" becomes "2001:db8:1:2::/64"; a text that
// is no address stays as it is.
std::string addressGroup(std::string_view address);

} // namespace webframework
