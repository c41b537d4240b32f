// What both directory connections (linux/Directory.cpp over libldap, windows/Directory.cpp over
// Wldap32) read alike. Included after the platform's LDAP header (ldap.h or winldap.h), whose
// names it uses (the result codes, berval, ldap_value_free_len): the protocol's codes are the
// same in both libraries, but each numbers its own failures of the client (a server down, a
// time-out, no connection) otherwise, so the cases are the headers' names, never numbers.
#pragma once

#include "platform/Directory.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace platform::ldapresults {

// What a result code means for the caller.
template <typename Code> DirectoryError::Kind kindOf(Code code)
{
    using Kind = DirectoryError::Kind;
    switch (code) {
    case LDAP_INVALID_CREDENTIALS:
    case LDAP_INAPPROPRIATE_AUTH:
        return Kind::invalidCredentials;
    case LDAP_SERVER_DOWN:
    case LDAP_TIMEOUT:
    case LDAP_CONNECT_ERROR:
    case LDAP_UNAVAILABLE:
    case LDAP_BUSY:
        return Kind::unreachable;
    case LDAP_CONFIDENTIALITY_REQUIRED:
    case LDAP_STRONG_AUTH_REQUIRED:
        return Kind::insecure;
    default:
        return Kind::refused;
    }
}

// ASCII letters in lower case: URL schemes and attribute names, which LDAP compares so.
inline std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// One attribute's values of an entry, as the library returned them (freed here; none: nothing),
// kept under the attribute's name in lower case.
inline void keepValues(DirectoryEntry& entry, const std::string& attribute, berval** values)
{
    if (!values)
        return;
    auto& kept = entry.attributes[lower(attribute)];
    for (berval** value = values; *value; ++value)
        kept.emplace_back((*value)->bv_val, (*value)->bv_len);
    ldap_value_free_len(values);
}

} // namespace platform::ldapresults
