#include "webframework/SessionDataBase.h"

namespace webframework {

namespace {
thread_local SessionDataBase* t_current = nullptr; // the serving thread's session data
}

SessionDataBase::~SessionDataBase() = default;

SessionDataBase* currentSessionData()
{
    return t_current;
}

CurrentSessionScope::CurrentSessionScope(SessionDataBase* data)
    : previous_(t_current)
{
    t_current = data;
}

CurrentSessionScope::~CurrentSessionScope()
{
    t_current = previous_;
}

namespace {
thread_local RequestOrigin t_origin; // the serving thread's request's sender
}

const RequestOrigin& currentRequestOrigin()
{
    return t_origin;
}

RequestOriginScope::RequestOriginScope(RequestOrigin origin)
    : previous_(std::move(t_origin))
{
    t_origin = std::move(origin);
}

RequestOriginScope::~RequestOriginScope()
{
    t_origin = std::move(previous_);
}

} // namespace webframework
