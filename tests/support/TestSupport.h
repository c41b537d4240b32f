// Small helpers shared by the tests: temporary folders, files and environment variables.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Whether the text holds the part anywhere.
inline bool holds(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The password hash's rounds for the tests' accounts (people::AccountStore's): few, as the tests
// look at what is kept, not at what a guess costs.
inline constexpr unsigned kQuickRounds = 1000;

void writeFile(const std::string& path, const std::string& content);

// Waits for the condition, looking every 100 ms; false when it did not come within the limit.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));
std::string readFile(const std::string& path);

// Sets (or, with a null value, unsets) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

private:
    std::string name_;
    std::string old_;
    bool hadOld_;
};

// A registry file with one text value "Path" under the outside application's App Paths key.
std::string registryWithPath(const std::string& installPath);

// The registry of a test, from the text of a registry file (empty: no registry at all). On
// Linux the file is what PELLIDOR_REGISTRY names; on Windows it is imported with reg import
// into the real registry, whose test keys are cleared before and after. Windows has one
// registry for every process: tests that use it must not run at the same time (ctest's
// RESOURCE_LOCK "registry").
class ScopedRegistry {
public:
    explicit ScopedRegistry(const std::string& content);
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;
    ~ScopedRegistry();

private:
    TempDir dir_;
    std::optional<ScopedEnv> env_;
};

// Windows: clears the test keys and imports the registry file (reg import); nothing on Linux,
// where the programs read the file itself.
void importRegistryFile(const std::string& path);

} // namespace testsupport
