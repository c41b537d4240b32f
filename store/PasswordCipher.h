// The stored form of the web password: Blowfish (ECB, little-endian words) under a key
// derived from the pass phrase, Base64-encoded. What either program writes the other reads.
#pragma once

#include <stdexcept>
#include <string>

namespace store {

// A stored text that does not decipher: "Invalid Base64 Character" or "Invalid file format".
class CipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string encipherPassword(const std::string& passPhrase, const std::string& password);
// Throws CipherError.
std::string decipherPassword(const std::string& passPhrase, const std::string& stored);

// The Base64 of the stored text; exposed for tests and fuzzing.
std::string encodeBase64(const std::string& bytes);
std::string decodeBase64(const std::string& text); // throws CipherError

} // namespace store
