// The connections of plain HTTP, the pages' and the redirect listener's.
#include "webframework/HttpConnection.h"

namespace webframework::detail {

void startPlainConnection(tcp::socket&& socket, Impl& server, std::string address, unsigned short redirectTo)
{
    std::make_shared<Connection<false>>(std::move(socket), server, std::move(address), redirectTo)->start();
}

} // namespace webframework::detail
