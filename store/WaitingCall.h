// Around each call into SQLite that may wait on a lock: a wait that began inside it (the busy
// handler told the observer) ends when it returns. For the store's own classes only.
#pragma once

namespace store {

class CppSQLite3DB;

class WaitingCall {
public:
    explicit WaitingCall(CppSQLite3DB& db);
    WaitingCall(const WaitingCall&) = delete;
    WaitingCall& operator=(const WaitingCall&) = delete;
    ~WaitingCall();

private:
    CppSQLite3DB& db_;
};

} // namespace store
