// What a failure of the lab's database file means, in words a user can act on: for a read of
// the lab (the overview, the API) and for a Pause or Stop that could not be passed on. The
// database's own message follows on a second line.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace labmodel {

// Raised by a read of the lab or a request when the database file is not there.
class DatabaseMissing : public std::runtime_error {
public:
    DatabaseMissing();
};

// The alert of a request that failed with the exception.
std::string requestFailureText(const std::exception& failure);
// What a failed read of the lab means, from the failure's message.
std::string readFailureText(const std::string& failure);

} // namespace labmodel
