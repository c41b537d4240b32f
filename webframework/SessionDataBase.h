// The data object that an application attaches to each browser session, and the way code
// running inside a request finds the session it serves.
#pragma once

#include <any>

#include <string>

namespace webframework {

// Base of every session's data object. The session owns it and destroys it with itself.
class SessionDataBase {
public:
    SessionDataBase() = default;
    SessionDataBase(const SessionDataBase&) = delete;
    SessionDataBase& operator=(const SessionDataBase&) = delete;
    virtual ~SessionDataBase();
};

// The data object of the session whose request the calling thread serves; null outside a
// request, or when the session has none.
SessionDataBase* currentSessionData();

// Makes data the calling thread's current session data for the scope. The framework opens
// one around every piece of page work; tests open one to call page code directly.
class CurrentSessionScope {
public:
    explicit CurrentSessionScope(SessionDataBase* data);
    CurrentSessionScope(const CurrentSessionScope&) = delete;
    CurrentSessionScope& operator=(const CurrentSessionScope&) = delete;
    ~CurrentSessionScope();

private:
    SessionDataBase* previous_; // restored on destruction, so scopes nest
};

// Who sent the request the calling thread serves: the person its credentials name (as the
// application described it, ServerControllerBase::Identity) and the client's address; empty
// outside a request (or when the socket side knows no address).
struct RequestOrigin {
    std::string user; // the Identity's name
    std::string address;
    std::string key; // the Identity's key
    std::any person; // the Identity's person
};
const RequestOrigin& currentRequestOrigin();

class RequestOriginScope {
public:
    explicit RequestOriginScope(RequestOrigin origin);
    RequestOriginScope(const RequestOriginScope&) = delete;
    RequestOriginScope& operator=(const RequestOriginScope&) = delete;
    ~RequestOriginScope();

private:
    RequestOrigin origin_;
    const RequestOrigin* previous_; // restored on destruction, so scopes nest
};

} // namespace webframework
