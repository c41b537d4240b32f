// The people of the server beside the lab's API: who the requester is (/api/v1/me), the
// accounts and tokens that administrators manage, the people trail, the directory's users who
// have logged in (read only: the directory decides who they are), and the admin page that
// does all of it in a browser. The rights are labmodel's (Rights.h): this class asks there and
// decides nothing itself. Accounts and tokens live in the server's own state database; while
// it is unavailable, everything here but /api/v1/me answers 503.
#pragma once

#include "labmodel/LabCommands.h"
#include "people/PasswordHash.h"
#include "webframework/HttpTypes.h"
#include "webserver/api/Routes.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace history {
class StateDatabase;
}
namespace people {
class AccountStore;
}
namespace webframework {
class ServerControllerBase;
}

namespace webserver {

class PeopleApi {
public:
    using DatabaseSource = std::function<std::shared_ptr<history::StateDatabase>()>;

    // database: the state database while it is open, null while it is unavailable; changed:
    // called after every change to an account or a token (the server forgets the logins it
    // remembers). passwordRounds: of the hash of a new password (tests pass fewer, to stay
    // quick).
    PeopleApi(DatabaseSource database, std::function<void()> changed,
        unsigned passwordRounds = people::kPasswordRounds);

    // The institution's directory as the server found it at start; set before serving.
    struct Directory {
        bool configured = false; // a URL is set
        std::string url;
        std::string problem; // why the server takes no logins from it; empty when it does
    };
    void showDirectory(Directory directory) { directory_ = std::move(directory); }
    // RequireReason and SignStop, which /api/v1/me tells where they are on; set before serving.
    void showRules(labmodel::CommandRules rules) { rules_ = rules; }

    // Puts its paths on the controller: /api/v1/me, /api/v1/accounts..., /api/v1/tokens...,
    // /api/v1/people/trail, /api/v1/directory/users and /admin.
    void install(webframework::ServerControllerBase& controller);

    static std::span<const Route<PeopleApi>> routes();

    // A request for one of those paths, inside the request's origin (the person who asked).
    webframework::Response answer(const webframework::Request& request, const webframework::Client& client);

private:
    webframework::Response me(const Call& call);
    webframework::Response adminPage(const Call& call);
    webframework::Response listAccounts(const Call& call);
    webframework::Response addAccount(const Call& call);
    webframework::Response disableAccount(const Call& call);
    webframework::Response enableAccount(const Call& call);
    webframework::Response removeAccount(const Call& call);
    webframework::Response setRole(const Call& call);
    webframework::Response setPassword(const Call& call);
    webframework::Response listTokens(const Call& call);
    webframework::Response addToken(const Call& call);
    webframework::Response revokeToken(const Call& call);
    webframework::Response trail(const Call& call);
    webframework::Response directoryUsers(const Call& call);

    webframework::Response changeAccount(const Call& call, std::string_view action);
    webframework::Response addAccount(const webframework::Request& request, people::AccountStore& store);
    webframework::Response changeAccount(const webframework::Request& request, people::AccountStore& store,
        const std::string& name, std::string_view action);
    webframework::Response addToken(const webframework::Request& request, people::AccountStore& store);
    webframework::Response revokeToken(
        const webframework::Request& request, people::AccountStore& store, const std::string& name);
    // The work on the people's store, with the state database: 503 without it.
    template <typename F> webframework::Response withStore(const webframework::Request& request, F&& work);

    DatabaseSource database_;
    std::function<void()> changed_;
    unsigned passwordRounds_;
    Directory directory_;
    labmodel::CommandRules rules_;
};

} // namespace webserver
