/*
 * Keeps one session data pointer per thread; each scope saves the pointer it finds, sets its own
 * and puts the old one back.
 */
#include "UserSessionBase.h"

namespace webframework {

namespace {
thread_local UserSessionBase* t_current = nullptr; // the serving thread's session data
}

UserSessionBase::~UserSessionBase() = default;

UserSessionBase* currentSessionData()
{
    return t_current;
}

CurrentSessionScope::CurrentSessionScope(UserSessionBase* data)
    : previous_(t_current)
{
    t_current = data;
}

CurrentSessionScope::~CurrentSessionScope()
{
    t_current = previous_;
}

} // namespace webframework
