/*
 * Takes Authorization header values apart and compares secrets. Both parsers first split off the
 * scheme with credentialsOf; the Basic one then decodes the Base64 and splits the result at a
 * colon, while the bearer one only checks the characters and keeps the token as sent. The first
 * step that fails ends the parse with nothing, and no state is kept between calls.
 */
#include "webframework/BasicAuth.h"

#include <cctype>

namespace webframework {

namespace {

int sextet(char c)
{
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto position = alphabet.find(c);
    return position == std::string_view::npos ? -1 : static_cast<int>(position);
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts keep bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The credentials of a header value of the scheme ("Basic abc=" → "abc="), blanks around them
// dropped; nothing for another scheme.
std::optional<std::string_view> credentialsOf(std::string_view headerValue, std::string_view scheme)
{
    const auto blank = headerValue.find(' ');
    if (blank == std::string_view::npos || !equalsNoCase(headerValue.substr(0, blank), scheme))
        return std::nullopt;
    std::string_view credentials = headerValue.substr(blank + 1);
    while (!credentials.empty() && credentials.front() == ' ')
        credentials.remove_prefix(1);
    while (!credentials.empty() && credentials.back() == ' ')
        credentials.remove_suffix(1);
    return credentials;
}

} // namespace

std::optional<std::string> decodeBase64Strict(std::string_view text)
{
    // An empty text passes this test and decodes to an empty string, which is a result and not a
    // failure.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        unsigned group = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            int value = 0;
            // Padding counts only in the last two places of the final group. Its value stays 0, so
            // the shift below still moves the group on by six bits.
            if (c == '=' && last && j >= 2) {
                ++padding;
            } else {
                if (padding > 0) // data after padding
                    return std::nullopt;
                value = sextet(c);
                if (value < 0)
                    return std::nullopt;
            }
            group = (group << 6) | static_cast<unsigned>(value);
        }
        // Four sextets make 24 bits, and each padding sign drops one byte from the end. "TWE="
        // gives 19, 22, 4 and 0, which is 0x4D6100; one sign leaves 0x4D and 0x61, "Ma".
        bytes += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2)
            bytes += static_cast<char>((group >> 8) & 0xFF);
        if (padding < 1)
            bytes += static_cast<char>(group & 0xFF);
    }
    return bytes;
}

std::optional<Credentials> parseBasicAuthorization(std::string_view headerValue)
{
    const auto token = credentialsOf(headerValue, "Basic");
    if (!token)
        return std::nullopt;
    const auto decoded = decodeBase64Strict(*token);
    if (!decoded)
        return std::nullopt;
    // The first colon divides the two, so a password may hold colons but a user name cannot:
    // "a:b:c" gives user "a" and password "b:c".
    const auto colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return Credentials { decoded->substr(0, colon), decoded->substr(colon + 1) };
}

std::optional<std::string> parseBearerAuthorization(std::string_view headerValue)
{
    const auto credentials = credentialsOf(headerValue, "Bearer");
    if (!credentials)
        return std::nullopt;
    const std::string_view token = *credentials;
    static constexpr std::string_view allowed
        = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~+/";
    std::size_t end = 0;
    while (end < token.size() && allowed.find(token[end]) != std::string_view::npos)
        ++end;
    // At least one allowed character must come first, and only "=" may follow the run: "ab=="
    // passes, while "", "==" and "a=b" do not.
    if (end == 0 || token.substr(end).find_first_not_of('=') != std::string_view::npos)
        return std::nullopt;
    return std::string(token);
}

bool sameSecret(std::string_view sent, std::string_view secret)
{
    // Every byte the client sent is compared, against the secret's byte or a zero past its end;
    // the lengths go into the same sum.
    unsigned difference = sent.size() == secret.size() ? 0u : 1u;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto other = i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0u;
        // Once set, a bit in the sum is never cleared, so an early mismatch needs no early return.
        difference |= static_cast<unsigned char>(sent[i]) ^ other;
    }
    return difference == 0;
}

} // namespace webframework
