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

} // namespace webframework
