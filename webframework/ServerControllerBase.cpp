/*
 * Supplies the fallbacks for an application that overrides nothing, where no account or token
 * admits anybody, and keeps the lookup tables for services and event streams. Lookups return
 * pointers into the maps, valid while the entry remains.
 */
#include "webframework/ServerControllerBase.h"

#include <stdexcept>

namespace webframework {

ServerControllerBase::~ServerControllerBase() = default;

std::string ServerControllerBase::exceptionMessage(std::exception_ptr error) const
{
    try {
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
    // Registering a prefix again replaces its earlier service.
    services_[std::move(prefix)] = std::move(service);
}

const ServerControllerBase::Service* ServerControllerBase::serviceFor(std::string_view path) const
{
    const Service* found = nullptr;
    std::size_t longest = 0;
    for (const auto& [prefix, service] : services_) {
        // With "/api/" and "/api/v1/" registered, "/api/v1/x" matches both, and length 8 beats 5.
        // The >= lets an empty prefix match while longest is still 0.
        if (path.starts_with(prefix) && prefix.size() >= longest) {
            found = &service;
            longest = prefix.size();
        }
    }
    return found;
}

void ServerControllerBase::addStream(std::string path, StreamOpener opener)
{
    streams_[std::move(path)] = std::move(opener);
}

const ServerControllerBase::StreamOpener* ServerControllerBase::streamFor(std::string_view path) const
{
    const auto found = streams_.find(path);
    return found == streams_.end() ? nullptr : &found->second;
}

} // namespace webframework
