/*
 * Finds the data object behind a page's session and builds the requester that the current request
 * acts as.
 */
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

labmodel::Requester requesterOfRequest(const char* source)
{
    const auto& origin = webframework::currentRequestOrigin();
    labmodel::Requester requester;
    // The pointer form of any_cast gives null instead of throwing when the origin holds nothing or
    // another type; an empty shared pointer takes the fallback too. The requester is copied, so
    // setting address and source below leaves the shared one unchanged.
    if (const auto* person = std::any_cast<std::shared_ptr<const labmodel::Requester>>(&origin.person); person && *person)
        requester = **person;
    else
        requester = labmodel::settingsLoginRequester(origin.user); // page code called outside a request
    requester.address = origin.address;
    requester.source = source;
    return requester;
}

} // namespace webserver
