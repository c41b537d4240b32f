/*
 * Turns a request's Authorization header into an Identity, trying Basic credentials first and a
 * bearer token second, with the controller judging both.
 */
#include "webframework/StreamLogin.h"

#include "webframework/BasicAuth.h"

#include <boost/beast/http/field.hpp>

namespace webframework {

std::optional<Identity> admittedIdentity(ServerControllerBase& controller, const Request& request)
{
    const auto header = request.find(boost::beast::http::field::authorization);
    if (header == request.end())
        return std::nullopt;
    const std::string_view authorization(header->value().data(), header->value().size());
    // Basic credentials with an empty user name are not looked up; control falls through to the
    // bearer check.
    if (const auto credentials = parseBasicAuthorization(authorization);
        credentials && !credentials->userName.empty()) {
        if (controller.authenticate(credentials->userName, credentials->password))
            return Identity { credentials->userName, controller.loginRole(), "login" };
        // A wrong password for the application's own login name ends here, so that name is never
        // tried as a person's.
        if (!controller.knowsPeople() || controller.isLoginName(credentials->userName))
            return std::nullopt;
        return controller.identifyPerson(credentials->userName, credentials->password);
    }
    if (const auto token = parseBearerAuthorization(authorization); token && controller.knowsPeople())
        return controller.identifyToken(*token);
    return std::nullopt;
}

} // namespace webframework
