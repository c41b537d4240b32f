/*
 * Checks, saves, shows and tries out the settings of directory logins. During set,
 * DirectoryChange::take passes a non-empty value through the check that kOptions pairs with its
 * option and merely collects the result; askPassword must follow before save, since save writes a
 * service password only when one has been read. showDirectory, save and directoryCommand share
 * usableSettings, which reads the settings back from the registry and gives one reason when they
 * cannot be used. directoryCommand goes on from there to a real login and turns the verdict into
 * lines of text and the exit code 0, 1 or 2.
 */
#include "tools/settings/DirectoryCommands.h"

#include "labmodel/Rights.h"
#include "people/DirectoryLogin.h"
#include "platform/Registry.h"
#include "platform/Utf8Path.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace settingstool {

namespace {

using Outcome = people::DirectoryVerdict::Outcome;

// directory test's answers beside 0 (admitted).
constexpr int kRefused = 1;
// Covers unusable settings, a missing password and a directory that gave no verdict, so that a
// script does not take any of them for a refusal.
constexpr int kCannotTell = 2;

std::string lowered(std::string text)
{
    // tolower is defined for the values of unsigned char and EOF alone. The lambda therefore takes
    // unsigned char: a byte above 127, as in UTF-8 text, would reach it as a negative number where
    // char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Each check answers the text to store, or throws UsageError; an empty text clears the
// setting and is never checked.
using Check = std::string (*)(const std::string& option, const std::string& text);

std::string url(const std::string& option, const std::string& text)
{
    const std::string lower = lowered(text);
    const std::size_t scheme = lower.starts_with("ldaps://") ? 8 : lower.starts_with("ldap://") ? 7 : 0;
    if (scheme == 0 || text.size() == scheme || text.find_first_of(" \t") != std::string::npos)
        throw UsageError(option + " takes ldaps://HOST[:PORT] (TLS from the start) or ldap://HOST[:PORT] (then with "
            + "StartTLS): " + text);
    return text;
}

std::string existingFile(const std::string& option, const std::string& text)
{
    // With an error_code the call does not throw on a path it cannot look at; it answers false,
    // and the user gets the same message as for a missing file.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(platform::utf8Path(text), ec))
        throw UsageError(option + " takes the PEM file of the directory's CA certificate, and there is no file " + text
            + " (copy it there first)");
    return text;
}

// A DN holds at least one attribute=value; a group's or a person's bare name does not.
std::string distinguishedName(const std::string& option, const std::string& text)
{
    // Only the first "=" is looked at, and it needs text on both sides: "cn=Lab" has it at 2 of 6
    // characters and passes, "=Lab" and "cn=" are refused. This tells a DN from a bare name and is
    // no full parse of the DN.
    const auto equals = text.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
        throw UsageError(
            option + " takes a DN, such as cn=Lab Viewers,ou=Groups,dc=example,dc=org, not a name: " + text);
    return text;
}

std::string userFilter(const std::string& option, const std::string& text)
{
    // The outer parentheses and the {user} mark are required, and the text between them is not
    // parsed. Without {user} the filter would have no place for the name that logs in.
    if (!text.starts_with('(') || !text.ends_with(')') || text.find("{user}") == std::string::npos)
        throw UsageError(option + " takes an LDAP filter in parentheses with {user} where the name goes, such as "
            + "(uid={user}): " + text);
    return text;
}

// Unlike the other checks, this one may answer a text other than the one typed: "AD" and "ad" both
// become the one constant, so the registry gets a single spelling for each kind.
std::string kind(const std::string& option, const std::string& text)
{
    const std::string lower = lowered(text);
    if (lower == "ad")
        return people::kActiveDirectoryKind;
    if (lower == "ldap")
        return people::kLdapKind;
    throw UsageError(option + " takes ad (Active Directory) or ldap: " + text);
}

// The limit is a template argument so that every instance has the plain signature of Check and
// fits into kOptions, although the timeout and the recheck have different limits.
template <int Most> std::string seconds(const std::string& option, const std::string& text)
{
    if (!people::settingSeconds(text, Most))
        throw UsageError(option + " takes a number of seconds from 1 to " + std::to_string(Most) + ": " + text);
    return text;
}

// Ties a word of the command line to the registry value it sets and to the check its text must
// pass.
struct Option {
    const char* option;
    const char* value; // its name under directoryKey()
    Check check;
};

// take goes by this table, so a row added here is accepted and saved with no other change to the
// parsing. The lines of showDirectory and of directoryOptionsUsage are written out separately and
// need the same addition.
const Option kOptions[] = {
    { "--directory-url", people::kDirectoryUrl, &url },
    { "--directory-ca-file", people::kDirectoryCaFile, &existingFile },
    { "--directory-base-dn", people::kDirectoryBaseDn, &distinguishedName },
    { "--directory-user-filter", people::kDirectoryUserFilter, &userFilter },
    { "--directory-service-dn", people::kDirectoryServiceDn, &distinguishedName },
    { "--directory-viewer-group", people::kDirectoryViewerGroup, &distinguishedName },
    { "--directory-operator-group", people::kDirectoryOperatorGroup, &distinguishedName },
    { "--directory-admin-group", people::kDirectoryAdminGroup, &distinguishedName },
    { "--directory-kind", people::kDirectoryKind, &kind },
    { "--directory-timeout-seconds", people::kDirectoryTimeoutSeconds, &seconds<people::kMostTimeoutSeconds> },
    { "--directory-recheck-seconds", people::kDirectoryRecheckSeconds, &seconds<people::kMostRecheckSeconds> },
};
// Not in kOptions because it takes no value on the command line: take notes that it was given, and
// askPassword reads the text from the console.
constexpr const char* kPasswordOption = "--directory-service-password";

std::string stored(const char* name)
{
    // The empty fallback makes a value that is missing look like one that was cleared, since save
    // clears a setting by writing an empty text.
    return platform::registryTextOr(people::directoryKey(), name, "");
}

const char* kindWords(bool activeDirectory)
{
    return activeDirectory ? "Active Directory" : "LDAP";
}

// A number of seconds as the server takes it: the one stored, or the default and why.
std::string secondsText(const char* name, int most, long inEffect)
{
    // Looks at the stored text only to explain the number, which the caller passes as read by
    // people::readDirectorySettings. With a limit of 60 and a default of 10, a stored "90" would
    // show as 10 (the default: '90' is no number from 1 to 60).
    const std::string text = stored(name);
    const std::string value = std::to_string(inEffect);
    if (text.empty())
        return value + " (the default)";
    if (!people::settingSeconds(text, most))
        return value + " (the default: '" + text + "' is no number from 1 to " + std::to_string(most) + ")";
    return value;
}

// The directory's settings as the server reads them, and why it could not use them.
struct Usable {
    // Filled even when refusal is not, so that showDirectory can still list the values of a
    // directory that cannot be used.
    people::DirectorySettings settings;
    std::string refusal; // why the server cannot use them; empty when it can
};

Usable usableSettings()
{
    Usable usable;
    // Reading may leave a refusal of its own. A missing URL replaces it, as no other reason
    // matters then, and directorySettingsRefusal is asked only when reading found nothing wrong,
    // so the first reason is not overwritten by a later one.
    usable.settings = people::readDirectorySettings(store::cipherPassPhrase(), &usable.refusal);
    if (!usable.settings.configured())
        usable.refusal = "no directory is set (no URL)";
    else if (usable.refusal.empty())
        usable.refusal = people::directorySettingsRefusal(usable.settings);
    return usable;
}

} // namespace

void showDirectory(std::ostream& out)
{
    const Usable usable = usableSettings();
    const people::DirectorySettings& settings = usable.settings;
    const auto shown
        = [](const std::string& text, const char* none) { return text.empty() ? std::string(none) : text; };
    // The password has three states. A stored text with an empty servicePassword after reading
    // means that deciphering gave nothing, which calls for setting it again, not for setting it
    // the first time.
    std::string password = stored(people::kDirectoryServicePassword).empty() ? "not set" : "set";
    if (!stored(people::kDirectoryServicePassword).empty() && settings.servicePassword.empty())
        password = "set, but it does not decipher: set it again";
    // The words come from the kind in effect, not from the stored text. A stored text that names
    // neither kind is quoted after them, so the reader sees why the kind shown is not the one
    // written.
    std::string kindText = kindWords(settings.activeDirectory);
    if (const std::string text = stored(people::kDirectoryKind);
        !text.empty() && !people::namesActiveDirectory(text) && lowered(text) != "ldap")
        kindText += " ('" + text + "' names no kind)";
    const std::vector<std::pair<const char*, std::string>> lines = {
        { people::kDirectoryUrl, shown(settings.url, "none: no directory logins") },
        { people::kDirectoryCaFile, shown(settings.caFile, "none: the system's trusted CAs") },
        { people::kDirectoryBaseDn, shown(settings.baseDn, "none") },
        { people::kDirectoryUserFilter,
            settings.userFilter.empty()
                ? settings.filterTemplate() + " (the default for " + kindWords(settings.activeDirectory) + ")"
                : settings.userFilter },
        { people::kDirectoryServiceDn, shown(settings.serviceDn, "none: the search is anonymous") },
        { people::kDirectoryServicePassword, password },
        { people::kDirectoryViewerGroup, shown(settings.viewerGroup, "none") },
        { people::kDirectoryOperatorGroup, shown(settings.operatorGroup, "none") },
        { people::kDirectoryAdminGroup, shown(settings.adminGroup, "none") },
        { people::kDirectoryKind, kindText },
        { people::kDirectoryTimeoutSeconds,
            secondsText(people::kDirectoryTimeoutSeconds, people::kMostTimeoutSeconds,
                static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(settings.timeout).count())) },
        { people::kDirectoryRecheckSeconds,
            secondsText(people::kDirectoryRecheckSeconds, people::kMostRecheckSeconds,
                static_cast<long>(settings.recheck.count())) },
    };
    out << "Directory (" << people::directoryKey() << "):\n";
    // Pads the texts to one column: a name of 3 characters gets 13 spaces. A name added to the
    // lines may have at most 16 characters, because the subtraction is unsigned.
    for (const auto& [name, text] : lines)
        out << "  " << name << ": " << std::string(16 - std::string(name).size(), ' ') << text << '\n';
    // A missing URL is told as "off", a choice, and is tested first because usableSettings gives a
    // refusal for it too.
    out << "Directory logins: "
        << (!settings.configured()          ? std::string("off (no URL is set)")
                   : usable.refusal.empty() ? std::string("can be used")
                                            : "cannot be used: " + usable.refusal)
        << '\n';
}

bool DirectoryChange::take(const std::vector<std::string>& arguments, std::size_t& i)
{
    // Leaves i alone when the word is not one of the directory's options, so that the caller can
    // go on to its own error. For { "set", "--directory-kind", "AD" } and i = 1 it ends with i = 2
    // and one entry under people::kDirectoryKind. Nothing reaches the registry here.
    const std::string& word = arguments[i];
    if (word == kPasswordOption) {
        if (newPassword_)
            throw UsageError("repeated option: " + word);
        newPassword_ = true;
        return true;
    }
    const auto option = std::find_if(
        std::begin(kOptions), std::end(kOptions), [&](const Option& known) { return word == known.option; });
    if (option == std::end(kOptions))
        return false;
    if (i + 1 >= arguments.size())
        throw UsageError(word + " needs a value (an empty one clears the setting)");
    // Looked up before the new value is put in, since the assignment below would silently replace
    // the first one.
    if (values_.count(option->value))
        throw UsageError("repeated option: " + word);
    const std::string& text = arguments[++i];
    // An empty text goes in unchecked and stays in the map: save then writes it over the stored
    // value, whereas an option that was not named has no entry and keeps its stored value.
    values_[option->value] = text.empty() ? text : option->check(word, text);
    return true;
}

bool DirectoryChange::askPassword(Console& console)
{
    // True without a prompt when no new password is wanted, so callers need not ask first whether
    // there is one to type.
    if (!newPassword_)
        return true;
    console.out << "Directory service password: " << std::flush;
    password_ = console.readPassword();
    return password_.has_value();
}

void DirectoryChange::save(Console& console)
{
    const std::string key = people::directoryKey();
    // The key holds the service account's password: on Windows only the administrators and
    // the system may read it.
    platform::keepRegistryKeyPrivate(key);
    for (const auto& [name, text] : values_)
        platform::writeRegistryText(key, name, text);
    // No value leaves the stored password untouched. An empty one clears it by writing an empty
    // text instead of an enciphered one, which is what stored(...).empty() in showDirectory looks
    // for.
    if (password_) {
        platform::writeRegistryText(key, people::kDirectoryServicePassword,
            password_->empty() ? std::string() : store::encipherPassword(store::cipherPassPhrase(), *password_));
    }
    console.out << "The directory settings are saved.\n";
    // Read back from the registry, so the answer also counts values saved by earlier calls. It
    // comes after the writing and does not undo it: the settings can be entered in several steps,
    // with this line telling what still lacks.
    const Usable usable = usableSettings();
    if (!usable.refusal.empty())
        console.out << "Directory logins cannot be used yet: " << usable.refusal << ".\n";
}

// Placed by usage() between its own two parts, so the text starts at the indentation of a command
// line and must end with a newline.
const char* directoryOptionsUsage()
{
    return "       PellidorSettings set [--directory-url ldaps://HOST[:PORT]|ldap://HOST[:PORT]]\n"
           "           [--directory-ca-file PEM] [--directory-base-dn DN] [--directory-user-filter FILTER]\n"
           "           [--directory-service-dn DN] [--directory-service-password]\n"
           "           [--directory-viewer-group DN] [--directory-operator-group DN]\n"
           "           [--directory-admin-group DN] [--directory-kind ad|ldap]\n"
           "           [--directory-timeout-seconds N] [--directory-recheck-seconds N]\n";
}

int directoryCommand(const std::vector<std::string>& arguments, Console& console)
{
    const std::string verb = arguments.size() > 1 ? arguments[1] : "";
    if (verb != "test")
        throw UsageError(verb.empty() ? "directory needs test NAME" : "unknown directory command: " + verb);
    if (arguments.size() != 3)
        throw UsageError("directory test takes one name");
    const std::string& name = arguments[2];

    // Settled before the prompt, so that nobody types a password for a directory that cannot be
    // asked.
    const Usable usable = usableSettings();
    if (!usable.refusal.empty()) {
        console.err << "The directory cannot be asked: " << usable.refusal << ".\n";
        return kCannotTell;
    }
    const people::DirectorySettings& settings = usable.settings;
    console.out << "Password for " << name << ": " << std::flush;
    const auto password = console.readPassword();
    if (!password) {
        console.err << "No password was given: nothing asked\n";
        return kCannotTell;
    }

    const people::DirectoryVerdict verdict = people::DirectoryAuthenticator(settings).login(name, *password);
    console.out << "Directory: " << settings.url << " (" << kindWords(settings.activeDirectory) << ")\n";
    // These two outcomes say nothing about the person, so they go to the error stream and give 2.
    if (verdict.outcome == Outcome::unavailable || verdict.outcome == Outcome::insecure) {
        console.err << verdict.message << '\n';
        if (!verdict.detail.empty())
            console.err << "The directory said: " << verdict.detail << '\n';
        return kCannotTell;
    }
    console.out << "Entry: " << (verdict.dn.empty() ? std::string("none found") : verdict.dn) << '\n';
    // For noGroup this list is the explanation: it shows what the login found while no role came
    // of it.
    if (verdict.outcome == Outcome::admitted || verdict.outcome == Outcome::noGroup) {
        const auto roleGroups = settings.roleGroups();
        console.out << "Role groups:" << (verdict.groups.empty() ? " none" : "") << '\n';
        for (const std::string& group : verdict.groups) {
            console.out << "  " << group;
            // There is no break, so a group that is set for two roles is printed with both of
            // them. The DNs are compared as exact text.
            for (const auto& [role, setting] : roleGroups) {
                if (setting == group)
                    console.out << " (" << labmodel::roleName(role) << ")";
            }
            console.out << '\n';
        }
    }
    if (verdict.outcome == Outcome::admitted) {
        console.out << "Role: " << labmodel::roleName(verdict.role) << ", from " << verdict.group << '\n';
        return 0;
    }
    // Every outcome not handled above ends here as a refusal, noGroup included. A new outcome that
    // means "cannot tell" has to join the test for unavailable and insecure, or scripts will read
    // it as 1.
    console.out << "Refused: " << verdict.message << '\n';
    if (!verdict.detail.empty())
        console.out << "The directory said: " << verdict.detail << '\n';
    return kRefused;
}

} // namespace settingstool
