// The trail's chain for administrators (history/TrailChain.h): GET /api/v1/trail lists its
// entries newest first, with filters (slot, person, outcome, time), the server's public key and
// the chain's head; GET /api/v1/trail/export gives the entries of a span as a JSON Lines file,
// as `PellidorSettings trail export` writes it, and records the export in the trail. The
// rights are labmodel's; while the state database is unavailable both answer 503.
#pragma once

#include "webframework/HttpTypes.h"
#include "webserver/api/Routes.h"

#include <functional>
#include <memory>
#include <span>
#include <string>

namespace history {
class StateDatabase;
}
namespace webframework {
class ServerControllerBase;
}

namespace webserver {

class TrailApi {
public:
    using DatabaseSource = std::function<std::shared_ptr<history::StateDatabase>()>;

    // failure: why the state database is unavailable, for the 503's detail.
    TrailApi(DatabaseSource database, std::function<std::string()> failure);

    // Puts /api/v1/trail... on the controller.
    void install(webframework::ServerControllerBase& controller);
    static std::span<const Route<TrailApi>> routes();
    webframework::Response answer(const webframework::Request& request, const webframework::Client& client);

private:
    webframework::Response list(const Call& call);
    webframework::Response exported(const Call& call);
    template <typename F> webframework::Response withDatabase(const webframework::Request& request, F&& work);
    webframework::Response list(const webframework::Request& request, history::StateDatabase& database);
    webframework::Response exported(const webframework::Request& request, history::StateDatabase& database);

    DatabaseSource database_;
    std::function<std::string()> failure_;
};

} // namespace webserver
