// Login with the institution's directory (LDAP or Active Directory): the settings under the
// registry key "...\Lab Web\Directory", and one login as the server makes it: the user's entry
// found by the user filter (as the service account, or anonymously when none is set), a bind as
// that entry with the password given, and the role from the groups it is in, the highest of
// the three. The password is never kept; the service account's is kept enciphered, like the
// settings row's password.
//
// Groups: Active Directory answers nested membership itself (the in-chain matching rule
// 1.2.840.113556.1.4.1941); a plain LDAP directory has no such rule, so the role groups'
// members are walked, into nested groups, within bounds (kMostGroupReads reads, kDeepestNesting
// levels).
//
// Everything the user typed goes into a filter escaped (RFC 4515): a name is a value, never
// part of the filter's syntax.
#pragma once

#include "labmodel/Rights.h"
#include "platform/Directory.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace people {

struct DirectorySettings {
    std::string url; // empty: no directory
    std::string caFile; // PEM; empty: the system's trusted CAs
    std::string baseDn; // where users are searched
    std::string userFilter; // with {user} for the escaped name; empty: the kind's default
    std::string serviceDn; // the account the search binds as; empty: anonymous
    std::string servicePassword; // plain, once read
    std::string viewerGroup; // group DNs; an empty one gives nobody its role
    std::string operatorGroup;
    std::string adminGroup;
    bool activeDirectory = false; // "Kind" = "ActiveDirectory"; otherwise plain LDAP
    std::chrono::milliseconds timeout { 5000 };
    // How often a remembered login is verified again (its bind and its groups): a person taken
    // out of a group loses the role within this time.
    std::chrono::seconds recheck { 120 };

    bool configured() const { return !url.empty(); }
    // Each role with the group DN that gives it, the highest first; a group not set is left out.
    std::vector<std::pair<labmodel::Role, std::string>> roleGroups() const;
    // The user filter in effect: the one set, or the kind's default.
    std::string filterTemplate() const;
};

// The registry key of the settings, beside the server's own, and its values' names: the server
// reads them, PellidorSettings shows and writes them.
std::string directoryKey();
inline constexpr const char* kDirectoryUrl = "URL";
inline constexpr const char* kDirectoryCaFile = "CAFile";
inline constexpr const char* kDirectoryBaseDn = "BaseDN";
inline constexpr const char* kDirectoryUserFilter = "UserFilter";
inline constexpr const char* kDirectoryServiceDn = "ServiceDN";
inline constexpr const char* kDirectoryServicePassword = "ServicePassword"; // enciphered with the pass phrase
inline constexpr const char* kDirectoryViewerGroup = "ViewerGroup";
inline constexpr const char* kDirectoryOperatorGroup = "OperatorGroup";
inline constexpr const char* kDirectoryAdminGroup = "AdminGroup";
inline constexpr const char* kDirectoryKind = "Kind"; // kActiveDirectoryKind; anything else is plain LDAP
inline constexpr const char* kDirectoryTimeoutSeconds = "TimeoutSeconds";
inline constexpr const char* kDirectoryRecheckSeconds = "RecheckSeconds";
inline constexpr const char* kActiveDirectoryKind = "ActiveDirectory"; // also read: "AD", in any case
inline constexpr const char* kLdapKind = "LDAP";
// The numbers' bounds: a text outside them counts as not set, and the default applies.
inline constexpr int kMostTimeoutSeconds = 999;
inline constexpr int kMostRecheckSeconds = 99999;

// A whole number of seconds from 1 to `most`, as a setting holds it; nothing otherwise.
std::optional<int> settingSeconds(std::string_view text, int most);
// Whether a Kind text names Active Directory.
bool namesActiveDirectory(std::string_view kind);
// The settings as stored; the service password deciphered with the pass phrase (a password
// that cannot be deciphered is left empty and named in `problem`).
DirectorySettings readDirectorySettings(const std::string& passPhrase, std::string* problem = nullptr);
// Why the settings cannot be used, for the log and PellidorSettings; empty when they can.
std::string directorySettingsRefusal(const DirectorySettings& settings);

// A value for an LDAP filter, escaped as RFC 4515 asks: * ( ) \ and NUL as \2a \28 \29 \5c \00,
// and every byte outside printable ASCII as \xx.
std::string escapeFilterValue(std::string_view value);
// The settings' user filter with the escaped name in place of {user}.
std::string userFilterFor(const DirectorySettings& settings, std::string_view name);

struct DirectoryVerdict {
    enum class Outcome {
        admitted,
        unknown, // no entry has this name (or more than one)
        wrongPassword, // the bind was refused: a wrong password, a disabled or locked account
        noGroup, // bound, but in none of the role groups
        unavailable, // the directory could not be reached, or refused the service account
        insecure, // no protected connection could be had
    };
    Outcome outcome = Outcome::unavailable;
    std::string dn; // the user's entry, once found
    std::string name; // as typed
    labmodel::Role role = labmodel::Role::viewer; // when admitted
    std::string group; // the group DN the role came from
    std::vector<std::string> groups; // every role group the entry is in
    std::string message; // why not, for the person; empty when admitted
    std::string detail; // the directory's own words, for the log (never a password)
};

class DirectoryAuthenticator {
public:
    using Connect = std::function<std::unique_ptr<platform::DirectoryConnection>(const platform::DirectoryOptions&)>;

    static constexpr int kMostGroupReads = 200; // entries read to walk the groups of one login
    static constexpr int kDeepestNesting = 8;

    explicit DirectoryAuthenticator(DirectorySettings settings, Connect connect = &platform::DirectoryConnection::open);

    // One login, all of it: search, bind, groups.
    DirectoryVerdict login(const std::string& name, const std::string& password) const;

    const DirectorySettings& settings() const { return settings_; }

private:
    bool memberOf(platform::DirectoryConnection& connection, const std::string& group, const std::string& userDn) const;

    DirectorySettings settings_;
    Connect connect_;
};

} // namespace people
