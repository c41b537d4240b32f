// The credentials of an HTTP Basic "Authorization" header.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace webframework {

struct Credentials {
    std::string userName;
    std::string password;
};

// The user name and password of a "Basic" header value; nothing when the value is not a
// well-formed Basic credential. The texts are the bytes the browser sent.
std::optional<Credentials> parseBasicAuthorization(std::string_view headerValue);

// Standard Base64 with padding; nothing for malformed text.
std::optional<std::string> decodeBase64Strict(std::string_view text);

} // namespace webframework
