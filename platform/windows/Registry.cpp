// The Windows registry, under HKEY_LOCAL_MACHINE only: the keys this system reads are all
// there. Read with RegGetValueW, which also terminates the text it returns.
#include "platform/Registry.h"

#include "platform/windows/Text.h"

#include <windows.h>

#include <sddl.h>

namespace platform {

namespace {

constexpr const char* kLocalMachine = "HKEY_LOCAL_MACHINE\\";

// The key below HKEY_LOCAL_MACHINE; another root is an error of the caller.
std::wstring subKey(const std::string& key)
{
    const std::string root = key.substr(0, std::string(kLocalMachine).size());
    if (_stricmp(root.c_str(), kLocalMachine) != 0)
        throw RegistryError("not a key of HKEY_LOCAL_MACHINE: " + key);
    return widened(key.substr(root.size()));
}

} // namespace

std::optional<std::string> readRegistryText(const std::string& key, const std::string& name)
{
    const std::wstring path = subKey(key);
    const std::wstring value = widened(name);
    // A text may change between the two calls: ask again while it grows.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD bytes = 0;
        LSTATUS status
            = ::RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
        if (status == ERROR_SUCCESS) {
            std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
            bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
            status = ::RegGetValueW(
                HKEY_LOCAL_MACHINE, path.c_str(), value.c_str(), RRF_RT_REG_SZ, nullptr, text.data(), &bytes);
            if (status == ERROR_SUCCESS) {
                text.resize(wcsnlen(text.c_str(), text.size()));
                return narrowed(text);
            }
        }
        if (status == ERROR_FILE_NOT_FOUND)
            return std::nullopt;
        if (status == ERROR_UNSUPPORTED_TYPE)
            throw RegistryError("Invalid data type for '" + name + "'");
        if (status != ERROR_MORE_DATA)
            throw RegistryError("registry value '" + name + "' of " + key + ": " + systemMessage(status));
    }
    throw RegistryError("registry value '" + name + "' of " + key + " keeps changing");
}

void writeRegistryText(const std::string& key, const std::string& name, const std::string& text)
{
    HKEY handle = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (status != ERROR_SUCCESS)
        throw RegistryError("cannot open " + key + ": " + systemMessage(status));
    const std::wstring data = widened(text);
    status = ::RegSetValueExW(handle, widened(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(handle);
    if (status != ERROR_SUCCESS)
        throw RegistryError("cannot write '" + name + "' of " + key + ": " + systemMessage(status));
}

void keepRegistryKeyPrivate(const std::string& key)
{
    // Full control for the system and the administrators, for the key and its subkeys; nothing
    // inherited from SOFTWARE, whose entries let every user read.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
            L"D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)", SDDL_REVISION_1, &descriptor, nullptr))
        throw RegistryError("cannot protect " + key + ": " + systemMessage(::GetLastError()));
    SECURITY_ATTRIBUTES attributes { sizeof attributes, descriptor, FALSE };
    HKEY handle = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, subKey(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        WRITE_DAC, &attributes, &handle, nullptr);
    if (status == ERROR_SUCCESS) {
        // A key that was there already keeps the permissions it had until they are set here.
        status
            = ::RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, descriptor);
        ::RegCloseKey(handle);
    }
    ::LocalFree(descriptor);
    if (status != ERROR_SUCCESS)
        throw RegistryError("cannot protect " + key + ": " + systemMessage(status));
}

} // namespace platform
