// The connections of HTTPS.
#include "webframework/HttpConnection.h"

namespace webframework::detail {

void startTlsConnection(tcp::socket&& socket, Impl& server, std::string address)
{
    std::make_shared<Connection<true>>(std::move(socket), server, std::move(address), 0)->start();
}

} // namespace webframework::detail
