// The main window's settings logic without the window: what loading, the first showing and
// saving show the user, when the program ends, and what a save stores. Each case starts from
// a lab folder made by labsim, with the database and a "Tessaran.exe" of a supported version.
#include "configtool/core/ConfigSettings.h"
#include "platform/Utf8Path.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "tests/configtoolcore/RecordingMessageBoxes.h"
#include "tests/configtoolcore/ToolLab.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Fields = ConfigSettings::Fields;

const std::string kRestart
    = "Information|information|You need to restart the Web Server for the new settings to take effect!";

enum class Setup { Fresh, NoDatabase, NoSettingsTable, StoredRow, NullPassword, Undecipherable, NoProgram, OldProgram };

struct LoadCase {
    const char* what;
    Setup setup = Setup::Fresh;
    std::vector<std::string> boxes {}; // what the user sees from creation to the end of the first showing
    std::optional<Fields> fields {}; // what the window is given to show; none when the load broke off
    bool refreshed = false; // the Server tab's refresh ran
    bool ends = false; // the program ends at the first showing
};

struct SaveCase {
    const char* what;
    Fields fields {};
    bool tableGone = false; // the settings table was dropped after the load
    std::vector<std::string> boxes {};
};

// A user name and a password of the same bytes in the row, how the fields show them, what the
// user makes of both, and the bytes a save writes for both.
struct TextCase {
    const char* what;
    std::string stored;
    std::string shown;
    std::optional<std::string> typed {}; // none: both fields left as they were shown
    std::string written;
};

// A field's text, written as the characters it shows.
std::string utf8(std::u8string_view text)
{
    return { text.begin(), text.end() };
}

std::string describe(const std::optional<Fields>& fields)
{
    if (!fields)
        return "<not shown>";
    return "port " + fields->port + ", user " + fields->user + ", password " + fields->password + ", debug "
        + (fields->debug ? "on" : "off");
}

// True when the lab folder is set up as the case needs.
bool arrange(const ToolLab& lab, Setup setup)
{
    // A settings row, the password as given (already in its stored form).
    const auto seed
        = [&lab](const std::string& storedPassword) { return lab.seed("443", storedPassword, "1", "admin"); };
    switch (setup) {
    case Setup::Fresh:
        break;
    case Setup::NoDatabase:
        std::filesystem::remove(platform::utf8Path(lab.databaseFile()));
        break;
    case Setup::NoSettingsTable:
        lab.sql("drop table web_tbl;");
        break;
    case Setup::StoredRow:
        return seed(store::encipherPassword(store::cipherPassPhrase(), "s3cret"));
    case Setup::NullPassword:
        return seed("(NULL)");
    case Setup::Undecipherable:
        return seed("abc=");
    case Setup::NoProgram:
        std::filesystem::remove(platform::utf8Path(lab.programFile()));
        break;
    case Setup::OldProgram:
        lab.writeProgram("1.0.0.2");
        break;
    }
    return true;
}

// Loads as the window's creation does; the fields given to the window, if any.
std::optional<Fields> load(ConfigSettings& settings)
{
    std::optional<Fields> shown;
    settings.load([] {}, [&shown](const Fields& fields) { shown = fields; });
    return shown;
}

void checkLoad(const LoadCase& expected)
{
    const ToolLab lab;
    ASSERT_TRUE(arrange(lab, expected.setup));
    RecordingMessageBoxes boxes;
    ConfigSettings settings(boxes);
    const std::optional<Fields> shown = load(settings);
    EXPECT_EQ(describe(shown), describe(expected.fields));

    bool refreshed = false;
    const bool ends = settings.firstShowing([&refreshed] { refreshed = true; });
    EXPECT_EQ(boxes.shown, expected.boxes);
    EXPECT_EQ(refreshed, expected.refreshed);
    EXPECT_EQ(ends, expected.ends);
}

// Saves, then reads the row back the way the web server does.
void checkSave(const SaveCase& expected)
{
    const ToolLab lab;
    RecordingMessageBoxes boxes;
    ConfigSettings settings(boxes);
    ASSERT_TRUE(load(settings));
    ASSERT_TRUE(boxes.shown.empty());
    if (expected.tableGone)
        lab.sql("drop table web_tbl;");

    EXPECT_EQ(settings.save(expected.fields), !expected.tableGone);
    EXPECT_EQ(boxes.shown, expected.boxes);
    if (expected.tableGone)
        return;

    store::ServerSettings stored;
    ASSERT_TRUE(store::loadServerSettings(stored, store::silentNotifier()));
    const std::string passPhrase = store::cipherPassPhrase();
    const std::string password = store::plainPassword(passPhrase, stored.webPassword);
    const Fields readBack { stored.webPort, stored.webUser, password, stored.webDebug == "1" };
    EXPECT_EQ(describe(readBack), describe(expected.fields));
    EXPECT_EQ(stored.webDebug, expected.fields.debug ? "1" : "0");
    if (expected.fields.password.empty())
        EXPECT_EQ(stored.webPassword, "(NULL)");
    else
        EXPECT_NE(stored.webPassword, password); // enciphered
    // The settings held after a save are the stored form.
    EXPECT_EQ(settings.settings().webPassword, store::storedPassword(passPhrase, password));
}

// The row's user name and password as the fields show them, and what a save writes, read
// back as the web server reads them.
void checkTexts(const TextCase& expected)
{
    const ToolLab lab;
    ASSERT_TRUE(
        lab.seed("8080", store::encipherPassword(store::cipherPassPhrase(), expected.stored), "0", expected.stored));
    RecordingMessageBoxes boxes;
    ConfigSettings settings(boxes);
    const std::optional<Fields> shown = load(settings);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->user, expected.shown);
    EXPECT_EQ(shown->password, expected.shown);

    Fields fields = *shown;
    if (expected.typed)
        fields.user = fields.password = *expected.typed;
    ASSERT_TRUE(settings.save(fields));
    store::ServerSettings stored;
    ASSERT_TRUE(store::loadServerSettings(stored, store::silentNotifier()));
    EXPECT_EQ(stored.webUser, expected.written);
    EXPECT_EQ(store::plainPassword(store::cipherPassPhrase(), stored.webPassword), expected.written);

    // A second save of the same fields writes the same bytes again.
    ASSERT_TRUE(settings.save(fields));
    ASSERT_TRUE(store::loadServerSettings(stored, store::silentNotifier()));
    EXPECT_EQ(stored.webUser, expected.written);
}

} // namespace

TEST(ConfigSettings, LoadAndFirstShowing)
{
    const Fields defaults { .port = "80", .user = "user", .password = "quillmax", .debug = false };
    const LoadCase cases[] = {
        { .what = "empty table: the defaults, not deciphered", .fields = defaults, .refreshed = true },
        {
            .what = "stored row: the password deciphered",
            .setup = Setup::StoredRow,
            .fields = Fields { .port = "443", .user = "admin", .password = "s3cret", .debug = true },
            .refreshed = true,
        },
        {
            .what = "(NULL) password: no password",
            .setup = Setup::NullPassword,
            .fields = Fields { .port = "443", .user = "admin", .password = "", .debug = true },
            .refreshed = true,
        },
        // The load breaks off before the fields; the window is shown and runs.
        {
            .what = "password that does not decipher",
            .setup = Setup::Undecipherable,
            .boxes = { "Error|none|Error during startup..." },
            .refreshed = true,
        },
        // The store's own message at creation; the program ends at the first showing without
        // another one.
        {
            .what = "no database file",
            .setup = Setup::NoDatabase,
            .boxes = { "Database Error|warning|Can't find the database file!" },
            .fields = Fields {},
            .ends = true,
        },
        {
            .what = "no web_tbl",
            .setup = Setup::NoSettingsTable,
            .boxes = { "Quorvel Lab Web Config|none|SQLITE_ERROR[1]: " },
            .fields = Fields {},
            .ends = true,
        },
        {
            .what = "no Tessaran.exe: ends before the refresh",
            .setup = Setup::NoProgram,
            .boxes = { "Error|warning|Can't find Quorvel Lab Professional file!" },
            .fields = defaults,
            .ends = true,
        },
        {
            .what = "unsupported version: ends after the refresh",
            .setup = Setup::OldProgram,
            .boxes = { "Alert|warning|Please install Quorvel Lab Professional 1.0 Service Pack 2 or higher!" },
            .fields = defaults,
            .refreshed = true,
            .ends = true,
        },
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        checkLoad(c);
    }
}

TEST(ConfigSettings, Save)
{
    const SaveCase cases[] = {
        {
            .what = "password enciphered, debug on",
            .fields = Fields { .port = "8081", .user = "labadmin", .password = "Kin3tra!", .debug = true },
            .boxes = { kRestart },
        },
        {
            .what = "empty password stored as (NULL)",
            .fields = Fields { .port = "8081", .user = "labadmin", .password = "", .debug = false },
            .boxes = { kRestart },
        },
        // The store's message first, then the tool's own.
        {
            .what = "settings table gone",
            .fields = Fields { .port = "8081", .user = "labadmin", .password = "pw", .debug = false },
            .tableGone = true,
            .boxes
            = { "Quorvel Lab Web Config|none|SQLITE_ERROR[1]: ", "Error|error|Error during database operation!" },
        },
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        checkSave(c);
    }
}

TEST(ConfigSettings, LegacyTexts)
{
    const TextCase cases[] = {
        // Texts of the outside application, in its Windows code page.
        { .what = "Windows-1252, left alone", .stored = "J\xF6rg", .shown = utf8(u8"J\u00F6rg"), .written = "J\xF6rg" },
        {
            .what = "Windows-1252, edited: stays in the code page",
            .stored = "J\xF6rg",
            .shown = utf8(u8"J\u00F6rg"),
            .typed = utf8(u8"J\u00F6rg \u20AC\u2122"),
            .written = "J\xF6rg \x80\x99",
        },
        {
            .what = "Windows-1252, edited with a character it lacks: UTF-8",
            .stored = "J\xF6rg",
            .shown = utf8(u8"J\u00F6rg"),
            .typed = utf8(u8"J\u00F6rg\u0142"),
            .written = "J\xC3\xB6rg\xC5\x82",
        },
        {
            .what = "bytes the code page leaves undefined come back when edited",
            .stored = "A\x81\x8D\x8F\x90\x9D",
            .shown = utf8(u8"A\u0081\u008D\u008F\u0090\u009D"),
            .typed = utf8(u8"A\u0081\u008D\u008F\u0090\u009Db"),
            .written = "A\x81\x8D\x8F\x90\x9D"
                       "b",
        },
        // Byte runs that look like UTF-8 but are not: each byte is a character of the code page.
        { .what = "overlong form", .stored = "\xC0\xAF", .shown = utf8(u8"\u00C0\u00AF"), .written = "\xC0\xAF" },
        {
            .what = "surrogate",
            .stored = "\xED\xA0\x80",
            .shown = utf8(u8"\u00ED\u00A0\u20AC"),
            .written = "\xED\xA0\x80",
        },
        {
            .what = "beyond U+10FFFF",
            .stored = "\xF4\x90\x80\x80",
            .shown = utf8(u8"\u00F4\u0090\u20AC\u20AC"),
            .written = "\xF4\x90\x80\x80",
        },
        {
            .what = "cut short, edited",
            .stored = "ab\xC3",
            .shown = utf8(u8"ab\u00C3"),
            .typed = utf8(u8"ab\u00C3!"),
            .written = "ab\xC3!",
        },
        // Texts the tool wrote.
        {
            .what = "UTF-8, left alone",
            .stored = "J\xC3\xB6rg",
            .shown = utf8(u8"J\u00F6rg"),
            .written = "J\xC3\xB6rg",
        },
        {
            .what = "UTF-8, edited: stays UTF-8",
            .stored = "J\xC3\xB6rg",
            .shown = utf8(u8"J\u00F6rg"),
            .typed = utf8(u8"J\u00F6rgen"),
            .written = "J\xC3\xB6rgen",
        },
        {
            .what = "ASCII, edited to more than ASCII: UTF-8",
            .stored = "admin",
            .shown = "admin",
            .typed = utf8(u8"Zo\u00EB"),
            .written = "Zo\xC3\xAB",
        },
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.what);
        checkTexts(c);
    }
}
