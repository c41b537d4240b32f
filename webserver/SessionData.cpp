/*
 * Gives page code its session's data object, and turns the origin of the current request into the
 * requester of a lab command.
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
    // The cast gives null both when the session has no data and when its data is of another type.
    auto* data = dynamic_cast<SessionData*>(page.session().data());
    if (!data)
        throw std::logic_error("this session has no session data");
    return *data;
}

labmodel::Requester requesterOfRequest(const char* source)
{
    const auto& origin = webframework::currentRequestOrigin();
    labmodel::Role role = labmodel::Role::admin;
    if (!origin.role.empty())
        role = labmodel::roleNamed(origin.role).value_or(labmodel::Role::viewer);
    return { origin.user, origin.address, source, role };
}

} // namespace webserver
