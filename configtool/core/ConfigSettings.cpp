#include "configtool/core/ConfigSettings.h"

#include "platform/CodePage.h"
#include "configtool/core/Messages.h"
#include "platform/FileVersion.h"
#include "platform/Utf8Path.h"
#include "store/DatabaseLocation.h"
#include "store/ProgramSettings.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

// The outside application's program file, looked for beside the database.
const char* const kProgramFileName = "Tessaran.exe";
// FileVersion texts of the outside application that the web server cannot work with.
const char* const kUnsupportedVersions[] = { "1.0.0.0", "1.0.0.1", "1.0.0.2" };

} // namespace

ConfigSettings::ConfigSettings(MessageBoxes& boxes)
    : boxes_(boxes)
{
}

void ConfigSettings::load(const std::function<void()>& prepare, const std::function<void(const Fields&)>& show)
{
    try {
        prepare();
        loadFailed_ = false;
        passPhrase_ = store::cipherPassPhrase();

        store::locateDatabase();
        // Cleared before loading, since a flag left from an earlier load would keep an enciphered
        // password from being made plain below.
        settings_.defaultsUsed = false;
        MessageBoxNotifier notifier(boxes_);
        if (!store::loadServerSettings(settings_, notifier))
            loadFailed_ = true;
        // The default password is plain already.
        if (!settings_.defaultsUsed)
            settings_.webPassword = store::plainPassword(passPhrase_, settings_.webPassword);

        // Taken after the password was made plain, so password_ pairs plain bytes with plain text.
        port_ = shown(settings_.webPort);
        user_ = shown(settings_.webUser);
        password_ = shown(settings_.webPassword);
        show({ port_.text, user_.text, password_.text, settings_.webDebug == "1" });
    } catch (...) {
        boxes_.show({ "Error during startup...", "Error", MessageIcon::None });
    }
}

bool ConfigSettings::firstShowing(const std::function<void()>& refresh)
{
    try {
        if (loadFailed_)
            return true; // the load has shown its message already
        const std::filesystem::path program
            = platform::utf8Path(store::databasePath()).parent_path() / kProgramFileName;
        // With the error code the test reports failure as false instead of throwing, so the user
        // gets the "Can't find" box and not the general loading error.
        std::error_code unreadable; // a file that cannot be looked at is not there either
        if (!std::filesystem::is_regular_file(program, unreadable)) {
            boxes_.show({ "Can't find Quorvel Lab Professional file!", "Error",
                MessageIcon::Warning });
            return true;
        }
        refresh();

        const std::string version = platform::readFileVersion(platform::utf8Text(program));
        if (std::find(std::begin(kUnsupportedVersions), std::end(kUnsupportedVersions), version)
            != std::end(kUnsupportedVersions)) {
            boxes_.show({ "Please install Quorvel Lab Professional 1.0 Service Pack 2 or higher!",
                "Alert", MessageIcon::Warning });
            return true;
        }
        return false;
    } catch (...) {
        boxes_.show(
            { "Error during loading operation!", "Error", MessageIcon::Warning });
        return true;
    }
}

ConfigSettings::ShownText ConfigSettings::shown(const std::string& bytes)
{
    if (platform::codepage::isUtf8(bytes))
        return { bytes, bytes, false };
    return { bytes, platform::codepage::fromWindows1252(bytes), true };
}

std::string ConfigSettings::bytesOf(const std::string& text, ShownText& field)
{
    // A text the user left as it was shown goes back as it was read.
    if (text != field.text) {
        std::optional<std::string> ansi;
        if (field.windows1252)
            ansi = platform::codepage::toWindows1252(text);
        field.bytes = ansi ? *ansi : text;
        field.text = text;
    }
    return field.bytes;
}

bool ConfigSettings::save(const Fields& fields)
{
    settings_.webPort = bytesOf(fields.port, port_);
    // This replaces the plain password in settings_ with its stored form. A second save still
    // works, because it starts from the field and password_, which stay plain, and does not
    // encipher twice.
    settings_.webPassword = store::storedPassword(passPhrase_, bytesOf(fields.password, password_));
    settings_.webUser = bytesOf(fields.user, user_);
    // One character, '1' or '0', to match the comparison with "1" in load().
    settings_.webDebug.assign(1, fields.debug ? '1' : '0');

    MessageBoxNotifier notifier(boxes_);
    if (store::storeServerSettings(settings_, notifier)) {
        boxes_.show({ "You need to restart the Web Server for the new settings to take effect!",
            "Information", MessageIcon::Information });
        return true;
    }
    boxes_.show({ "Error during database operation!", "Error", MessageIcon::Error });
    return false;
}
