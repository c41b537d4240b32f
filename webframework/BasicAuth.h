// The credentials of an HTTP "Authorization" header: Basic, or a bearer token.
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

// The token of a "Bearer" header value (RFC 6750: letters, digits and "-._~+/", then any
// "="); nothing for any other value.
std::optional<std::string> parseBearerAuthorization(std::string_view headerValue);

// Standard Base64 with padding; nothing for malformed text.
std::optional<std::string> decodeBase64Strict(std::string_view text);

// Whether a text a client sent equals a secret, byte for byte, in a time that depends only on
// the length of what the client sent: the comparison does not tell where they first differ.
bool sameSecret(std::string_view sent, std::string_view secret);

} // namespace webframework
