// Who an event stream is for. The request handler admits a stream's request as it admits any
// other (the application's own login on the socket's thread, its people on a page worker), and
// the connection then runs the stream's opener inside a RequestOriginScope of the person the
// credentials name, as a service's answer runs: a stream can be made for whoever opened it.
#pragma once

#include "webframework/HttpTypes.h"
#include "webframework/ServerControllerBase.h"

#include <optional>

namespace webframework {

// The person of an admitted request's credentials: the application's own login (a quick check,
// fit for the socket's thread), else one of its people (only on a page worker; the application
// remembers a person it has just verified, so this costs no second slow check). Nothing when the
// credentials admit nobody now. It counts nothing towards the login throttle: the request's own
// check did.
std::optional<Identity> admittedIdentity(ServerControllerBase& controller, const Request& request);

} // namespace webframework
