#include "webserver/SessionData.h"

#include "webframework/Page.h"
#include "webframework/Session.h"
#include "webframework/WorkerPool.h"

#include <stdexcept>

namespace webserver {

SessionData::SessionData()
    : waitFor(webframework::blockingWait)
{
}

SessionData& sessionDataOf(const webframework::Page& page)
{
    auto* data = dynamic_cast<SessionData*>(page.session().data());
    if (!data)
        throw std::logic_error("this session has no session data");
    return *data;
}

} // namespace webserver
