/*
 * Finds where the program, a loaded module and a service's data lie; the two directory functions
 * end their results with a slash, so a file name can be appended directly.
 */
#include "platform/ProgramDirectory.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace platform {

std::string programPath()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string modulePathOf(const void* address)
{
    Dl_info info {};
    // The loader may know the module by a relative name, which is resolved against the current
    // directory.
    if (::dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    std::error_code error;
    const auto path = std::filesystem::absolute(info.dli_fname, error);
    return error ? std::string(info.dli_fname) : path.string();
}

std::string programDirectory()
{
    const std::string path = programPath();
    const auto slash = path.rfind('/');
    // "/usr/bin/tool" gives "/usr/bin/"; an unknown program path falls back to the current
    // directory.
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string serviceDataDirectory(const std::string& name)
{
    return "/var/lib/" + name + "/";
}

} // namespace platform
