/*
 * Decides whether a person's name and password in an LDAP directory give a role on the server.
 * readDirectorySettings builds the settings from the registry and directorySettingsRefusal tells
 * what makes them unusable; login does not repeat those checks. A login opens a connection of its
 * own, finds the person's one entry, binds as that entry to test the password, and then asks
 * memberOf about each configured group. Directory errors become verdicts with a message for the
 * person and a detail that holds the technical cause. Nothing is remembered from one login to the
 * next.
 */
#include "people/DirectoryLogin.h"

#include "platform/Registry.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <set>

namespace people {

namespace {

using Outcome = DirectoryVerdict::Outcome;
using platform::DirectoryError;

constexpr std::size_t kLongestName = 256;

// A DN as compared here: lower case, without the spaces around its separators.
std::string comparable(std::string_view dn)
{
    std::string text;
    for (std::size_t i = 0; i < dn.size(); ++i) {
        const char c = dn[i];
        // A space is dropped after a comma or equals sign, before one, and before another space,
        // so runs shrink to one. "CN=Lab  Ops , DC=x" becomes "cn=lab ops,dc=x".
        if (c == ' ' && ((!text.empty() && (text.back() == ',' || text.back() == '='))
                || (i + 1 < dn.size() && (dn[i + 1] == ',' || dn[i + 1] == '=' || dn[i + 1] == ' '))))
            continue;
        // The cast matters because tolower is undefined for negative values, which a plain char
        // may hold for non-ASCII bytes.
        text += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

DirectoryVerdict verdict(Outcome outcome, std::string message, std::string detail = {})
{
    DirectoryVerdict made;
    made.outcome = outcome;
    made.message = std::move(message);
    made.detail = std::move(detail);
    return made;
}

constexpr const char* kUnavailable
    = "The lab's directory cannot be reached just now, so new directory logins are refused; logins already made go "
      "on. Try again in a few minutes, or ask the lab's administrator.";
constexpr const char* kInsecure
    = "The lab's directory gives no protected connection, so no password is sent to it; ask the lab's administrator.";
constexpr const char* kNoGroup
    = "Your directory account is in none of the groups that give a role on this server: ask the lab's "
      "administrator to add you to one.";
// An unknown name, an ambiguous one and a wrong password share this text, so the person is not
// told which it was. The outcome and the detail keep them apart.
constexpr const char* kWrong = "The name or the password is wrong.";

// Only a missing protected connection has a verdict of its own. Every other kind that gets here
// counts as the directory being unavailable, never as a wrong password.
DirectoryVerdict failure(const DirectoryError& error)
{
    if (error.kind() == DirectoryError::Kind::insecure)
        return verdict(Outcome::insecure, kInsecure, error.what());
    return verdict(Outcome::unavailable, kUnavailable, error.what());
}

} // namespace

// A configured filter wins over the directory kind, which only picks between the two defaults.
std::string DirectorySettings::filterTemplate() const
{
    if (!userFilter.empty())
        return userFilter;
    return activeDirectory ? "(sAMAccountName={user})" : "(uid={user})";
}

// The order from admin down to viewer is relied on: login takes the first group that matches as
// the one the role came from. Roles without a group are left out, so they are never searched for.
std::vector<std::pair<labmodel::Role, std::string>> DirectorySettings::roleGroups() const
{
    std::vector<std::pair<labmodel::Role, std::string>> groups;
    for (const auto& [role, group] : { std::pair { labmodel::Role::admin, &adminGroup },
             std::pair { labmodel::Role::operator_, &operatorGroup }, std::pair { labmodel::Role::viewer, &viewerGroup } }) {
        if (!group->empty())
            groups.emplace_back(role, *group);
    }
    return groups;
}

std::string directoryKey()
{
    return std::string(store::kLabWebKey) + "\\Directory";
}

std::optional<int> settingSeconds(std::string_view text, int most)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one number from 1 to `most`. With a limit of 60, "30" gives 30, while
    // "30s" stops before its end, "0" and "61" are out of range, and " 30" fails because
    // from_chars skips no spaces. A number too large for int comes back as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > most)
        return std::nullopt;
    return value;
}

// Any other text, an empty one included, selects the general way: the uid filter and the group
// walk in memberOf.
bool namesActiveDirectory(std::string_view kind)
{
    std::string lower(kind);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "activedirectory" || lower == "ad";
}

DirectorySettings readDirectorySettings(const std::string& passPhrase, std::string* problem)
{
    const std::string key = directoryKey();
    const auto setting = [&key](const char* name) { return platform::registryTextOr(key, name, ""); };
    DirectorySettings settings;
    settings.url = setting(kDirectoryUrl);
    settings.caFile = setting(kDirectoryCaFile);
    settings.baseDn = setting(kDirectoryBaseDn);
    settings.userFilter = setting(kDirectoryUserFilter);
    settings.serviceDn = setting(kDirectoryServiceDn);
    settings.viewerGroup = setting(kDirectoryViewerGroup);
    settings.operatorGroup = setting(kDirectoryOperatorGroup);
    settings.adminGroup = setting(kDirectoryAdminGroup);
    settings.activeDirectory = namesActiveDirectory(setting(kDirectoryKind));
    // A missing or unusable number leaves the default of DirectorySettings in place and is not
    // reported.
    if (const auto seconds = settingSeconds(setting(kDirectoryTimeoutSeconds), kMostTimeoutSeconds))
        settings.timeout = std::chrono::seconds(*seconds);
    if (const auto seconds = settingSeconds(setting(kDirectoryRecheckSeconds), kMostRecheckSeconds))
        settings.recheck = std::chrono::seconds(*seconds);
    // A password that cannot be deciphered stays empty and the other settings are still returned.
    // directorySettingsRefusal then objects if a service account is named. `problem` is written
    // only on failure, so the caller should pass it in empty.
    if (const std::string kept = setting(kDirectoryServicePassword); !kept.empty()) {
        try {
            settings.servicePassword = store::decipherPassword(passPhrase, kept);
        } catch (const store::CipherError& e) {
            if (problem)
                *problem = std::string("the directory's service password cannot be deciphered: ") + e.what();
        }
    }
    return settings;
}

// Returns the first objection found, or an empty text when there is none.
std::string directorySettingsRefusal(const DirectorySettings& settings)
{
    std::string url = settings.url;
    std::transform(url.begin(), url.end(), url.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!url.starts_with("ldaps://") && !url.starts_with("ldap://"))
        return "the directory's URL '" + settings.url
            + "' begins with neither ldaps:// nor ldap:// (with StartTLS); no password goes unprotected";
    if (settings.baseDn.empty())
        return "the directory has no BaseDN to find its users under";
    if (settings.viewerGroup.empty() && settings.operatorGroup.empty() && settings.adminGroup.empty())
        return "the directory names no group (ViewerGroup, OperatorGroup, AdminGroup): nobody would get a role";
    // Without the placeholder the search would be the same for every name. The built-in filters
    // contain it, so only a configured UserFilter can fail here.
    if (settings.filterTemplate().find("{user}") == std::string::npos)
        return "the directory's UserFilter '" + settings.userFilter + "' has no {user} for the name";
    if (!settings.serviceDn.empty() && settings.servicePassword.empty())
        return "the directory's service account " + settings.serviceDn + " has no password";
    return {};
}

std::string escapeFilterValue(std::string_view value)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        // These characters have a meaning in a filter or lie outside printable ASCII; each such
        // byte becomes a backslash and two hex digits. "a*b" becomes "a\2ab". Left as it is, a
        // name of "*" would match every entry that has the attribute.
        if (c == '*' || c == '(' || c == ')' || c == '\\' || byte < 0x20 || byte >= 0x7f) {
            escaped += '\\';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xf];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string userFilterFor(const DirectorySettings& settings, std::string_view name)
{
    std::string filter = settings.filterTemplate();
    const std::string value = escapeFilterValue(name);
    // The search goes on behind the inserted value, not at its start. Escaping leaves braces
    // alone, so a person's name of "{user}" would otherwise be replaced by itself without end. The
    // 6 is the length of "{user}".
    for (std::size_t at = filter.find("{user}"); at != std::string::npos; at = filter.find("{user}", at + value.size()))
        filter.replace(at, 6, value);
    return filter;
}

DirectoryAuthenticator::DirectoryAuthenticator(DirectorySettings settings, Connect connect)
    : settings_(std::move(settings))
    , connect_(std::move(connect))
{
}

DirectoryVerdict DirectoryAuthenticator::login(const std::string& name, const std::string& password) const
{
    // A name with a NUL, or longer than any logon name, is nobody's; an empty password is
    // never sent (a directory would take it as an anonymous bind).
    if (name.empty() || name.size() > kLongestName || name.find('\0') != std::string::npos)
        return verdict(Outcome::unknown, kWrong);
    if (password.empty())
        return verdict(Outcome::wrongPassword, kWrong);
    try {
        const auto connection = connect_({ settings_.url, settings_.caFile, settings_.timeout });
        // Without a service account this does nothing: the search then runs on the connection as
        // it was opened, and the groups are later read with the person's own rights.
        const auto asService = [&] {
            if (!settings_.serviceDn.empty())
                connection->bind(settings_.serviceDn, settings_.servicePassword);
        };
        try {
            asService();
        } catch (const DirectoryError& e) {
            // The service account refused is the directory's settings' fault, not the person's.
            if (e.kind() == DirectoryError::Kind::invalidCredentials)
                return verdict(Outcome::unavailable, kUnavailable, std::string("the service account: ") + e.what());
            throw;
        }
        // A limit of 2 is enough to tell one entry from several. Several are refused, because the
        // password would otherwise be tried against an arbitrary one of them.
        const auto found = connection->search(
            settings_.baseDn, platform::DirectoryConnection::Scope::subtree, userFilterFor(settings_, name), {}, 2);
        if (found.size() != 1) {
            return verdict(Outcome::unknown, kWrong,
                found.empty() ? "no entry for " + name : "more than one entry for " + name + ": none is taken");
        }
        DirectoryVerdict made;
        made.dn = found.front().dn;
        made.name = name;
        try {
            // The bind is the password check. Only refused credentials mean a wrong password; a
            // lost connection or another error is thrown on and becomes a failure verdict.
            connection->bind(made.dn, password);
        } catch (const DirectoryError& e) {
            if (e.kind() != DirectoryError::Kind::invalidCredentials)
                throw;
            made.outcome = Outcome::wrongPassword;
            made.message = kWrong;
            made.detail = e.what();
            return made;
        }
        // The groups as the service account reads them, where there is one: a person may lack
        // the rights to read the groups they are in.
        asService();
        std::vector<labmodel::Role> roles;
        // Every group is asked about, even after the highest has matched, so made.groups lists all
        // that apply.
        for (const auto& [role, group] : settings_.roleGroups()) {
            if (memberOf(*connection, group, made.dn)) {
                roles.push_back(role);
                made.groups.push_back(group);
                if (made.group.empty())
                    made.group = group; // the highest first
            }
        }
        const auto role = labmodel::highestRole(roles);
        // The password was right but no group matched. The verdict still carries the DN and the
        // name, so the person can be identified.
        if (!role) {
            made.outcome = Outcome::noGroup;
            made.message = kNoGroup;
            return made;
        }
        made.outcome = Outcome::admitted;
        made.role = *role;
        return made;
    } catch (const DirectoryError& e) {
        return failure(e);
    }
}

bool DirectoryAuthenticator::memberOf(
    platform::DirectoryConnection& connection, const std::string& group, const std::string& userDn) const
{
    using Scope = platform::DirectoryConnection::Scope;
    if (settings_.activeDirectory) {
        // Active Directory follows the nesting itself.
        const std::string filter = "(member:1.2.840.113556.1.4.1941:=" + escapeFilterValue(userDn) + ")";
        // The search reads only the group's own entry, which comes back if the person is in it
        // directly or through nested groups, and not otherwise.
        return !connection.search(group, Scope::base, filter, {}, 1).empty();
    }
    // Upwards from the person: the groups that hold any of the frontier, level by level, within
    // bounds; a group met twice is not walked again (a loop of groups ends).
    const std::string wanted = comparable(group);
    std::set<std::string> seen { comparable(userDn) };
    std::vector<std::string> frontier { userDn };
    int reads = 0;
    // Suppose the person is in A, and A is in the wanted group B. The first round finds A and
    // makes it the frontier, the second finds B and returns true. A person in no group leaves the
    // frontier empty, which ends the walk after one round.
    for (int level = 0; level < kDeepestNesting && !frontier.empty() && reads < kMostGroupReads; ++level) {
        std::string filter = "(|";
        for (const std::string& dn : frontier)
            filter += "(member=" + escapeFilterValue(dn) + ")(uniqueMember=" + escapeFilterValue(dn) + ")";
        filter += ")";
        // The search may return no more than what is left of the read budget. The loop condition
        // keeps that at 1 or more.
        const auto holders = connection.search(settings_.baseDn, Scope::subtree, filter, {}, kMostGroupReads - reads);
        // The extra 1 counts the search itself. A first round that finds 3 groups uses up 4 reads.
        reads += static_cast<int>(holders.size()) + 1;
        frontier.clear();
        for (const auto& holder : holders) {
            const std::string key = comparable(holder.dn);
            if (key == wanted)
                return true;
            if (seen.insert(key).second)
                frontier.push_back(holder.dn);
        }
    }
    // Running into the depth or read bound also ends here, so a membership nested too deeply gives
    // no role.
    return false;
}

} // namespace people
