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
// The serving thread's request's sender, owned by the innermost RequestOriginScope. A plain
// pointer, like every thread_local here: a thread_local with a destructor runs it at the
// thread's end, and with mingw-w64's emulated thread-local storage that can be after the
// storage itself is gone (a worker retired after a blocking wait then crashed the server).
thread_local const RequestOrigin* t_origin = nullptr;
} // namespace

const RequestOrigin& currentRequestOrigin()
{
    static const RequestOrigin nobody;
    return t_origin ? *t_origin : nobody;
}

RequestOriginScope::RequestOriginScope(RequestOrigin origin)
    : origin_(std::move(origin))
    , previous_(t_origin)
{
    t_origin = &origin_;
}

RequestOriginScope::~RequestOriginScope()
{
    t_origin = previous_;
}

} // namespace webframework
