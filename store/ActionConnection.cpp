#include "store/ActionConnection.h"

#include "store/DatabaseLocation.h"

#include <exception>
#include <optional>
#include <utility>

namespace store {

namespace {

thread_local ActionConnection* t_action = nullptr; // the calling thread's outermost action
std::function<void()> g_operationHook; // tests only

} // namespace

ActionConnection::ActionConnection()
    : outer_(t_action)
{
    if (!outer_)
        t_action = this;
}

ActionConnection::~ActionConnection()
{
    if (!outer_)
        t_action = nullptr;
    // db_ closes itself; in a nested scope it was never opened.
}

void ActionConnection::closeForWait()
{
    if (t_action)
        t_action->db_.closeDatabase();
}

OperationConnection::OperationConnection()
    : exceptions_(std::uncaught_exceptions())
{
}

OperationConnection::~OperationConnection()
{
    // A failure may have left the operation's transaction open, or the connection in a state
    // that a connection of its own would not have passed on: the action's connection goes
    // with it, and the rollback with the close.
    if (action_ && (std::uncaught_exceptions() > exceptions_ || action_->db_.inTransaction()))
        action_->db_.closeDatabase();
}

bool OperationConnection::openIfPresent()
{
    if (g_operationHook)
        g_operationHook();
    ActionConnection* action = t_action;
    const std::optional<platform::FileStamp> file = databaseFileStamp();
    if (!file) {
        // Gone: an operation after this one opens whatever file is then at the path.
        if (action)
            action->db_.closeDatabase();
        return false;
    }
    if (!action) {
        own_.openDatabase(databasePath());
        db_ = &own_;
        return true;
    }
    CppSQLite3DB& shared = action->db_;
    if (!shared.isOpen() || action->openedOn_ != *file) {
        shared.closeDatabase();
        try {
            shared.openDatabase(databasePath());
        } catch (...) {
            shared.closeDatabase(); // a failed open leaves its handle behind
            throw;
        }
        action->openedOn_ = *file;
    }
    db_ = &shared;
    action_ = action;
    return true;
}

void setOperationHook(std::function<void()> hook)
{
    g_operationHook = std::move(hook);
}

} // namespace store
