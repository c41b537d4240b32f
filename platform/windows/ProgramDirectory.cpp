/*
 * Finds where the program, a loaded module and a service's data live. Module paths all come from
 * one helper that returns an empty string on failure. Directories are returned with a trailing
 * backslash, so a file name can be appended directly.
 */
#include "platform/ProgramDirectory.h"

#include "platform/windows/Text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

namespace platform {

namespace {

std::string moduleFileName(HMODULE module)
{
    // The path may exceed MAX_PATH: grow until it fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        // A truncated path returns the full buffer size, so only a smaller length is complete; 260
        // characters then become 520.
        if (length < path.size()) {
            path.resize(length);
            return narrowed(path);
        }
        path.resize(path.size() * 2);
    }
}

} // namespace

std::string programPath()
{
    return moduleFileName(nullptr);
}

std::string modulePathOf(const void* address)
{
    HMODULE module = nullptr;
    // The address is any location inside the module, not a name; the reference count stays
    // unchanged, so no FreeLibrary is due.
    if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module))
        return {};
    return moduleFileName(module);
}

std::string programDirectory()
{
    const std::string path = programPath();
    const auto separator = path.find_last_of("\\/");
    // "C:\Apps\tool.exe" gives "C:\Apps\"; an empty path gives the current directory.
    return separator == std::string::npos ? std::string(".\\") : path.substr(0, separator + 1);
}

std::string serviceDataDirectory(const std::string& name)
{
    std::string folder = "C:\\ProgramData";
    PWSTR known = nullptr;
    if (::SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &known) == S_OK)
        folder = narrowed(known);
    ::CoTaskMemFree(known);
    return folder + "\\" + name + "\\";
}

} // namespace platform
