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

} // namespace webframework
