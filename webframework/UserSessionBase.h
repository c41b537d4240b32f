// The data object that an application attaches to each browser session, and the way code
// running inside a request finds the session it serves.
#pragma once

namespace webframework {

// Base of every session's data object. The session owns it and destroys it with itself.
class UserSessionBase {
public:
    UserSessionBase() = default;
    UserSessionBase(const UserSessionBase&) = delete;
    UserSessionBase& operator=(const UserSessionBase&) = delete;
    virtual ~UserSessionBase();
};

// The data object of the session whose request the calling thread serves; null outside a
// request, or when the session has none.
UserSessionBase* currentSessionData();

// Makes data the calling thread's current session data for the scope. The framework opens
// one around every piece of page work; tests open one to call page code directly.
class CurrentSessionScope {
public:
    explicit CurrentSessionScope(UserSessionBase* data);
    CurrentSessionScope(const CurrentSessionScope&) = delete;
    CurrentSessionScope& operator=(const CurrentSessionScope&) = delete;
    ~CurrentSessionScope();

private:
    UserSessionBase* previous_; // restored on destruction, so scopes nest
};

} // namespace webframework
