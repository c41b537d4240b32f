// A handle of the Service Control Manager or of one of its services, closed on every path out.
#pragma once

#include <memory>
#include <type_traits>
#include <windows.h>

namespace platform {

struct ServiceHandleCloser {
    void operator()(SC_HANDLE handle) const { ::CloseServiceHandle(handle); }
};
using ServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ServiceHandleCloser>;

} // namespace platform
