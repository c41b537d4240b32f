/*
 * Writes a file once, open to the system and the administrators alone, and reads it back whole.
 * Creation puts the access list in place before the first byte goes in, and a failure after the
 * file was made deletes it, as a leftover would make the next attempt return false. An existing
 * file or a missing one is told by the return value; other failures become a PrivateFileError.
 */
#include "platform/PrivateFile.h"

#include "platform/windows/Text.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace platform {

namespace {

// The error code is passed in, as closing or deleting on the way here may replace the thread's
// last error.
[[noreturn]] void fail(const std::string& what, const std::string& path, DWORD error)
{
    throw PrivateFileError("cannot " + what + " " + path + ": " + systemMessage(error));
}

} // namespace

bool createPrivateFile(const std::string& path, std::string_view bytes)
{
    // Full control for the system and the administrators only; the folder's entries, which may
    // let every user read, are not inherited.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr))
        fail("protect", path, ::GetLastError());
    SECURITY_ATTRIBUTES attributes { sizeof attributes, descriptor, FALSE };
    // CREATE_NEW leaves an existing file untouched, and share mode 0 keeps others from opening
    // this one while it is written. SetSecurityInfo needs WRITE_DAC on the handle.
    const HANDLE file = ::CreateFileW(widened(path).c_str(), GENERIC_WRITE | WRITE_DAC, 0, &attributes, CREATE_NEW,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD openError = ::GetLastError();
    if (file == INVALID_HANDLE_VALUE) {
        ::LocalFree(descriptor);
        if (openError == ERROR_FILE_EXISTS || openError == ERROR_ALREADY_EXISTS)
            return false;
        fail("make", path, openError);
    }
    // Set again on the handle: a system that made the file with a default DACL of its own
    // (Wine does) gets this one too, protected from the folder's.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    // Points into descriptor, which is therefore freed only after SetSecurityInfo.
    PACL dacl = nullptr;
    DWORD protectError = ERROR_SUCCESS;
    if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted))
        protectError = ::GetLastError();
    else
        protectError = ::SetSecurityInfo(file, SE_FILE_OBJECT,
            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
    ::LocalFree(descriptor);
    if (protectError != ERROR_SUCCESS) {
        ::CloseHandle(file);
        ::DeleteFileW(widened(path).c_str());
        fail("protect", path, protectError);
    }
    DWORD written = 0;
    const BOOL wrote = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // No flush after a failed write, so that the last error is still the write's own.
    const BOOL flushed = wrote && ::FlushFileBuffers(file);
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    if (!wrote || !flushed || written != bytes.size()) {
        ::DeleteFileW(widened(path).c_str());
        fail("write", path, error);
    }
    return true;
}

std::optional<std::string> readPrivateFile(const std::string& path)
{
    const HANDLE file = ::CreateFileW(widened(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A missing folder gives ERROR_PATH_NOT_FOUND instead, and throws.
        if (error == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        fail("read", path, error);
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file);
            fail("read", path, error);
        }
        // Success with no bytes is the end: 5000 bytes arrive as 4096, 904 and 0. An empty file
        // gives an empty string, not nullopt.
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::CloseHandle(file);
    return bytes;
}

} // namespace platform
