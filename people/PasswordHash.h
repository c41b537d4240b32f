// Passwords of the accounts as they are kept: PBKDF2-HMAC-SHA256 with a random salt of their
// own and a count of rounds that makes each guess cost, in one text that names its method and
// its count, so that a later count can be read beside the earlier ones:
//   pbkdf2-sha256$<rounds>$<salt, hex>$<derived key, hex>
// The password itself is never kept, logged or shown.
#pragma once

#include <string>
#include <string_view>

namespace people {

// At least what current guidance asks of PBKDF2-HMAC-SHA256.
inline constexpr unsigned kPasswordRounds = 600000;

// The kept form of a password, with a new random salt. Throws std::system_error when the
// system has no randomness to give.
std::string hashPassword(std::string_view password, unsigned rounds = kPasswordRounds);
// Whether the password is the one kept as `kept`, compared in constant time; false for a kept
// text that is not of the form above.
bool passwordMatches(std::string_view password, std::string_view kept);

// Random bytes as lowercase hex, `bytes` of them (twice as many characters).
std::string randomHex(std::size_t bytes);
// SHA-256 of a text, as lowercase hex.
std::string sha256Hex(std::string_view text);

} // namespace people
