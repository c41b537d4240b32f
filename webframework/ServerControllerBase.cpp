/*
 * Keeps the controller's lookup tables for services, event streams and JSON paths, and supplies
 * the defaults for its optional login and error hooks. Registration fills the tables and request
 * handling then reads them without a lock, so the adding must be finished before requests arrive.
 * JSON prefixes go into a second, process-wide list as well, which has its own mutex because
 * several controllers may share it.
 */
#include "webframework/ServerControllerBase.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

namespace webframework {

namespace {

// The JSON paths of every controller of the process.
struct AnyServersJsonPaths {
    std::mutex mutex;
    std::vector<std::string> prefixes;
};

AnyServersJsonPaths& anyServersJsonPaths()
{
    // Built on first use, so a controller set up during static initialisation still finds the list
    // ready.
    static AnyServersJsonPaths paths;
    return paths;
}

} // namespace

bool anyServerAnswersJson(std::string_view target)
{
    AnyServersJsonPaths& paths = anyServersJsonPaths();
    const std::lock_guard lock(paths.mutex);
    return std::any_of(paths.prefixes.begin(), paths.prefixes.end(),
        [target](const std::string& prefix) { return target.starts_with(prefix); });
}

ServerControllerBase::~ServerControllerBase() = default;

std::string ServerControllerBase::exceptionMessage(std::exception_ptr error) const
{
    try {
        // Rethrowing is the only way to see the type behind the pointer; error must not be null.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::optional<Identity> ServerControllerBase::identifyPerson(const std::string&, const std::string&)
{
    return std::nullopt;
}

std::optional<Identity> ServerControllerBase::identifyToken(const std::string&)
{
    return std::nullopt;
}

void ServerControllerBase::addService(std::string prefix, Service service)
{
    // Adding the same prefix again replaces its earlier service.
    services_[std::move(prefix)] = std::move(service);
}

const ServerControllerBase::Service* ServerControllerBase::serviceFor(std::string_view path) const
{
    const Service* found = nullptr;
    std::size_t longest = 0;
    for (const auto& [prefix, service] : services_) {
        // With "/api/" and "/api/files/" added, "/api/files/3" matches both, and length 11 beats
        // 5. The >= lets an empty prefix, of length 0, serve as the fallback.
        if (path.starts_with(prefix) && prefix.size() >= longest) {
            found = &service;
            longest = prefix.size();
        }
    }
    return found;
}

void ServerControllerBase::addJsonPaths(std::string prefix)
{
    {
        AnyServersJsonPaths& paths = anyServersJsonPaths();
        const std::lock_guard lock(paths.mutex);
        // Controllers may share a prefix; the process-wide list holds it once.
        if (std::find(paths.prefixes.begin(), paths.prefixes.end(), prefix) == paths.prefixes.end())
            paths.prefixes.push_back(prefix);
    }
    jsonPaths_.push_back(std::move(prefix));
}

bool ServerControllerBase::answersJson(std::string_view target) const
{
    return std::any_of(
        jsonPaths_.begin(), jsonPaths_.end(), [target](const std::string& prefix) { return target.starts_with(prefix); });
}

void ServerControllerBase::addStream(std::string path, StreamOpener opener)
{
    streams_[std::move(path)] = std::move(opener);
}

const ServerControllerBase::StreamOpener* ServerControllerBase::streamFor(std::string_view path) const
{
    // The map's std::less<> lets a string_view be looked up without building a string. The whole
    // path must match, not a prefix.
    const auto found = streams_.find(path);
    return found == streams_.end() ? nullptr : &found->second;
}

} // namespace webframework
