// The server's side of HTTPS: its certificate and key, and what it accepts of clients.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>

namespace webframework {

// A TLS context with the certificate chain and the private key of the PEM files: TLS 1.2 and
// 1.3 only, forward-secret AEAD ciphers in the server's order of preference, no compression
// and no renegotiation. Throws std::runtime_error naming the file and the reason when either
// cannot be read, the key does not belong to the certificate, or the certificate is not valid
// now (expired, or not yet valid): a server never falls back to plain HTTP. A key protected by a
// pass phrase is read with the first line of passphraseFile; without that file it is a clear
// error, never a prompt on a terminal nobody watches.
std::unique_ptr<boost::asio::ssl::context> makeTlsContext(
    const std::string& certificateFile, const std::string& privateKeyFile, const std::string& passphraseFile = {});

} // namespace webframework
