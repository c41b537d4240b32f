#include "tests/support/TestSupport.h"

#include "platform/SystemRandom.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

// Any failure to create the folder, not just a taken name, leads to another random name; after 100
// attempts the constructor throws.
TempDir::TempDir()
{
    // An empty TMPDIR counts as unset.
    const char* base = std::getenv("TMPDIR");
    const std::filesystem::path folder
        = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    // A name nobody else has picked: create_directory fails on one that exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        platform::fillRandom(bytes, sizeof bytes);
        std::string name = "pellidor-test-";
        // 32 divides 256, so each letter is equally likely: byte 37 gives '5'. Six letters make
        // about a billion names.
        for (unsigned char b : bytes)
            name += "0123456789abcdefghijklmnopqrstuv"[b % 32];
        std::error_code error;
        if (std::filesystem::create_directory(folder / name, error)) {
            // The owner's alone, as mkdtemp makes it (a runtime folder must be, for Qt).
            std::filesystem::permissions(folder / name, std::filesystem::perms::owner_all, error);
            path_ = (folder / name).string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " + folder.string());
}

TempDir::~TempDir()
{
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

// Binary mode keeps "\r\n" as given on every platform. The flush brings out a write error while it
// can still be thrown; the stream's destructor would swallow it.
void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

namespace {

void setVariable(const std::string& name, const char* value)
{
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value ? value : ""); // an empty value removes the variable
#else
    if (value)
        ::setenv(name.c_str(), value, 1);
    else
        ::unsetenv(name.c_str());
#endif
}

} // namespace

ScopedEnv::ScopedEnv(const char* name, const char* value)
    : name_(name)
{
    const char* old = std::getenv(name);
    // Kept apart from old_, so that a variable that was set but empty is not taken for one that
    // was unset.
    hadOld_ = old != nullptr;
    // Copied before the change, because setting the variable can invalidate the pointer getenv
    // returned.
    if (old)
        old_ = old;
    setVariable(name_, value);
}

ScopedEnv::~ScopedEnv()
{
    setVariable(name_, hadOld_ ? old_.c_str() : nullptr);
}

// Backslashes and quotes are escaped as registry files require: C:\Lab is written as C:\\Lab.
std::string registryWithPath(const std::string& installPath)
{
    std::string escaped;
    for (char c : installPath) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tessaran.exe]\r\n"
           "\"Path\"=\""
        + escaped + "\"\r\n";
}

#ifdef _WIN32

namespace {

// The keys a test may fill: the outside application's App Paths and the lab web settings.
void clearTestKeys()
{
    // The result is ignored, so a key that does not exist is no error.
    for (const wchar_t* key :
        { L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Tessaran.exe", L"SOFTWARE\\Quorvel\\Lab Web" })
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key);
}

std::wstring utf16Of(const std::string& utf8)
{
    std::wstring utf16(
        static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0)), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), utf16.data(), int(utf16.size()));
    return utf16;
}

} // namespace

void importRegistryFile(const std::string& path)
{
    clearTestKeys();
    // reg reads a file without a byte order mark in the ANSI code page: the texts go as UTF-16.
    const std::wstring utf16 = utf16Of(readFile(path));
    const std::string imported = path + ".utf16.reg";
    writeFile(imported, "\xFF\xFE" + std::string(reinterpret_cast<const char*>(utf16.data()), utf16.size() * 2));
    // reg refuses a malformed file and imports nothing, as the file stand-in reads nothing. Wine
    // on a loaded machine now and then fails a start that succeeds a moment later; a test whose
    // registry stayed empty would fail far from the cause. reg.exe is named by its full path, and
    // the start is tried again for a few seconds.
    wchar_t system[MAX_PATH] {};
    ::GetSystemDirectoryW(system, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(system) + L"\\reg.exe\" import \"";
    command += utf16Of(imported) + L"\"";
    DWORD error = 0;
    bool ran = false;
    for (int attempt = 0; attempt < 10 && !ran; ++attempt) {
        if (attempt > 0)
            ::Sleep(100 * attempt);
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process {};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                &startup, &process)) {
            error = ::GetLastError();
            continue;
        }
        ::WaitForSingleObject(process.hProcess, INFINITE);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        ran = true;
    }
    std::remove(imported.c_str());
    if (!ran)
        throw std::runtime_error("cannot start reg.exe to import " + path + " (error " + std::to_string(error) + ")");
}

ScopedRegistry::ScopedRegistry(const std::string& content)
{
    if (content.empty()) {
        clearTestKeys();
        return;
    }
    writeFile(dir_.file("registry.reg"), content);
    importRegistryFile(dir_.file("registry.reg"));
}

ScopedRegistry::~ScopedRegistry()
{
    // Clears the keys without bringing back what they held before the test.
    clearTestKeys();
}

#else

void importRegistryFile(const std::string&)
{
}

ScopedRegistry::ScopedRegistry(const std::string& content)
{
    if (!content.empty())
        writeFile(dir_.file("registry.reg"), content);
    // Set even for empty content: the variable then names a file that does not exist, which hides
    // any value from outside. env_ is declared after dir_, so it is restored before the folder
    // goes.
    env_.emplace("PELLIDOR_REGISTRY", dir_.file("registry.reg").c_str());
}

ScopedRegistry::~ScopedRegistry() = default;

#endif

// The condition is tested before the deadline, so it runs at least once even with a limit of zero.
// A slow condition can overrun the limit, as it is never interrupted.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

} // namespace testsupport
