// The main window's settings logic without the window: what loading, the first showing and
// saving show the user, when the program ends, and what a save stores. Each case starts from
// a lab folder made by labsim, with the database and a "Tessaran.exe" of a supported version.
#include "configtool/ConfigSettings.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/ServerSettings.h"
#include "store/StoreNotifier.h"
#include "tests/configtool/RecordingMessageBoxes.h"
#include "tests/configtool/ToolLab.h"

#include <QTest>

#include <filesystem>
#include <memory>
#include <optional>

namespace {

using Fields = ConfigSettings::Fields;

const QString kRestart
    = QStringLiteral("Information|information|You need to restart the Web Server for the new settings to take effect!");

enum class Setup { Fresh, NoDatabase, NoSettingsTable, StoredRow, NullPassword, Undecipherable, NoProgram, OldProgram };

struct LoadCase {
    Setup setup = Setup::Fresh;
    QStringList boxes {}; // what the user sees from creation to the end of the first showing
    std::optional<Fields> fields {}; // what the window is given to show; none when the load broke off
    bool refreshed = false; // the Server tab's refresh ran
    bool ends = false; // the program ends at the first showing
};

struct SaveCase {
    Fields fields {};
    bool tableGone = false; // the settings table was dropped after the load
    QStringList boxes {};
};

// A user name and a password of the same bytes in the row, how the fields show them, what the
// user makes of both, and the bytes a save writes for both.
struct TextCase {
    std::string stored;
    QString shown;
    std::optional<QString> typed {}; // none: both fields left as they were shown
    std::string written;
};

QString describe(const std::optional<Fields>& fields)
{
    if (!fields)
        return QStringLiteral("<not shown>");
    return QStringLiteral("port %1, user %2, password %3, debug %4")
        .arg(
            fields->port, fields->user, fields->password, fields->debug ? QStringLiteral("on") : QStringLiteral("off"));
}

// Bytes as C escapes, so that a failure shows them.
QString escaped(const std::string& bytes)
{
    QString text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        text += byte >= 0x20 && byte < 0x7F ? QString(QChar(byte))
                                            : QStringLiteral("\\x%1").arg(byte, 2, 16, QChar('0'));
    }
    return text;
}

} // namespace

Q_DECLARE_METATYPE(LoadCase)
Q_DECLARE_METATYPE(SaveCase)
Q_DECLARE_METATYPE(TextCase)

class ConfigSettingsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ToolLab> lab_;

    // True when the lab folder is set up as the case needs.
    bool arrange(Setup setup)
    {
        // A settings row, the password as given (already in its stored form).
        const auto seed
            = [this](const std::string& storedPassword) { return lab_->seed("443", storedPassword, "1", "admin"); };
        switch (setup) {
        case Setup::Fresh:
            break;
        case Setup::NoDatabase:
            std::filesystem::remove(lab_->databaseFile());
            break;
        case Setup::NoSettingsTable:
            lab_->sql("drop table web_tbl;");
            break;
        case Setup::StoredRow:
            return seed(store::encipherPassword(store::cipherPassPhrase(), "s3cret"));
        case Setup::NullPassword:
            return seed("(NULL)");
        case Setup::Undecipherable:
            return seed("abc=");
        case Setup::NoProgram:
            std::filesystem::remove(lab_->programFile());
            break;
        case Setup::OldProgram:
            lab_->writeProgram("1.0.0.2");
            break;
        }
        return true;
    }

    // Loads as the window's creation does; the fields given to the window, if any.
    static std::optional<Fields> load(ConfigSettings& settings)
    {
        std::optional<Fields> shown;
        settings.load([] {}, [&shown](const Fields& fields) { shown = fields; });
        return shown;
    }

private slots:
    void init() { lab_ = std::make_unique<ToolLab>(); }
    void cleanup() { lab_.reset(); }

    void loadAndFirstShowing_data()
    {
        QTest::addColumn<LoadCase>("expected");
        QTest::newRow("empty table: the defaults, not deciphered") << LoadCase {
            .fields = Fields { .port = "80", .user = "user", .password = "quillmax", .debug = false },
            .refreshed = true,
        };
        QTest::newRow("stored row: the password deciphered") << LoadCase {
            .setup = Setup::StoredRow,
            .fields = Fields { .port = "443", .user = "admin", .password = "s3cret", .debug = true },
            .refreshed = true,
        };
        QTest::newRow("(NULL) password: no password") << LoadCase {
            .setup = Setup::NullPassword,
            .fields = Fields { .port = "443", .user = "admin", .password = "", .debug = true },
            .refreshed = true,
        };
        // The load breaks off before the fields; the window is shown and runs.
        QTest::newRow("password that does not decipher") << LoadCase {
            .setup = Setup::Undecipherable,
            .boxes = { "Error|none|Error during startup..." },
            .refreshed = true,
        };
        // The store's own message at creation; the program ends at the first showing without
        // another one.
        QTest::newRow("no database file") << LoadCase {
            .setup = Setup::NoDatabase,
            .boxes = { "Database Error|warning|Can't find the database file!" },
            .fields = Fields {},
            .ends = true,
        };
        QTest::newRow("no web_tbl") << LoadCase {
            .setup = Setup::NoSettingsTable,
            .boxes = { "Quorvel Lab Web Config|none|SQLITE_ERROR[1]: " },
            .fields = Fields {},
            .ends = true,
        };
        QTest::newRow("no Tessaran.exe: ends before the refresh") << LoadCase {
            .setup = Setup::NoProgram,
            .boxes = { "Error|warning|Can't find Quorvel Lab Professional file!" },
            .fields = Fields { .port = "80", .user = "user", .password = "quillmax", .debug = false },
            .ends = true,
        };
        QTest::newRow("unsupported version: ends after the refresh") << LoadCase {
            .setup = Setup::OldProgram,
            .boxes = { "Alert|warning|Please install Quorvel Lab Professional 1.0 Service Pack 2 or higher!" },
            .fields = Fields { .port = "80", .user = "user", .password = "quillmax", .debug = false },
            .refreshed = true,
            .ends = true,
        };
    }

    void loadAndFirstShowing()
    {
        QFETCH(LoadCase, expected);
        QVERIFY(arrange(expected.setup));
        MessageRecorder boxes;
        ConfigSettings settings(boxes);
        const std::optional<Fields> shown = load(settings);
        QCOMPARE(describe(shown), describe(expected.fields));

        bool refreshed = false;
        const bool ends = settings.firstShowing([&refreshed] { refreshed = true; });
        QCOMPARE(boxes.shown, expected.boxes);
        QCOMPARE(refreshed, expected.refreshed);
        QCOMPARE(ends, expected.ends);
    }

    void save_data()
    {
        QTest::addColumn<SaveCase>("expected");
        QTest::newRow("password enciphered, debug on") << SaveCase {
            .fields = Fields { .port = "8081", .user = "labadmin", .password = "Kin3tra!", .debug = true },
            .boxes = { kRestart },
        };
        QTest::newRow("empty password stored as (NULL)") << SaveCase {
            .fields = Fields { .port = "8081", .user = "labadmin", .password = "", .debug = false },
            .boxes = { kRestart },
        };
        // The store's message first, then the tool's own.
        QTest::newRow("settings table gone") << SaveCase {
            .fields = Fields { .port = "8081", .user = "labadmin", .password = "pw", .debug = false },
            .tableGone = true,
            .boxes
            = { "Quorvel Lab Web Config|none|SQLITE_ERROR[1]: ", "Error|error|Error during database operation!" },
        };
    }

    // Saves, then reads the row back the way the web server does.
    void save()
    {
        QFETCH(SaveCase, expected);
        MessageRecorder boxes;
        ConfigSettings settings(boxes);
        QVERIFY(load(settings));
        QVERIFY(boxes.shown.isEmpty());
        if (expected.tableGone)
            lab_->sql("drop table web_tbl;");

        QCOMPARE(settings.save(expected.fields), !expected.tableGone);
        QCOMPARE(boxes.shown, expected.boxes);
        if (expected.tableGone)
            return;

        store::ServerSettings stored;
        QVERIFY(store::loadServerSettings(stored, store::silentNotifier()));
        const std::string passPhrase = store::cipherPassPhrase();
        const std::string password = store::plainPassword(passPhrase, stored.webPassword);
        const Fields readBack { QString::fromStdString(stored.webPort), QString::fromStdString(stored.webUser),
            QString::fromStdString(password), stored.webDebug == "1" };
        QCOMPARE(describe(readBack), describe(expected.fields));
        QCOMPARE(QString::fromStdString(stored.webDebug), QLatin1String(expected.fields.debug ? "1" : "0"));
        if (expected.fields.password.isEmpty())
            QCOMPARE(QString::fromStdString(stored.webPassword), QStringLiteral("(NULL)"));
        else
            QVERIFY(stored.webPassword != password); // enciphered
        // The settings held after a save are the stored form.
        QCOMPARE(QString::fromStdString(settings.settings().webPassword),
            QString::fromStdString(store::storedPassword(passPhrase, password)));
    }

    void legacyTexts_data()
    {
        QTest::addColumn<TextCase>("expected");
        // Texts of the outside application, in its Windows code page.
        QTest::newRow("Windows-1252, left alone")
            << TextCase { .stored = "J\xF6rg", .shown = QStringLiteral("J\u00F6rg"), .written = "J\xF6rg" };
        QTest::newRow("Windows-1252, edited: stays in the code page") << TextCase {
            .stored = "J\xF6rg",
            .shown = QStringLiteral("J\u00F6rg"),
            .typed = QStringLiteral("J\u00F6rg \u20AC\u2122"),
            .written = "J\xF6rg \x80\x99",
        };
        QTest::newRow("Windows-1252, edited with a character it lacks: UTF-8") << TextCase {
            .stored = "J\xF6rg",
            .shown = QStringLiteral("J\u00F6rg"),
            .typed = QStringLiteral("J\u00F6rg\u0142"),
            .written = "J\xC3\xB6rg\xC5\x82",
        };
        QTest::newRow("bytes the code page leaves undefined come back when edited") << TextCase {
            .stored = "A\x81\x8D\x8F\x90\x9D",
            .shown = QStringLiteral("A\u0081\u008D\u008F\u0090\u009D"),
            .typed = QStringLiteral("A\u0081\u008D\u008F\u0090\u009Db"),
            .written = "A\x81\x8D\x8F\x90\x9D"
                       "b",
        };
        // Byte runs that look like UTF-8 but are not: each byte is a character of the code page.
        QTest::newRow("overlong form") << TextCase {
            .stored = "\xC0\xAF", .shown = QStringLiteral("\u00C0\u00AF"), .written = "\xC0\xAF"
        };
        QTest::newRow("surrogate") << TextCase {
            .stored = "\xED\xA0\x80", .shown = QStringLiteral("\u00ED\u00A0\u20AC"), .written = "\xED\xA0\x80"
        };
        QTest::newRow("beyond U+10FFFF") << TextCase { .stored = "\xF4\x90\x80\x80",
            .shown = QStringLiteral("\u00F4\u0090\u20AC\u20AC"),
            .written = "\xF4\x90\x80\x80" };
        QTest::newRow("cut short, edited") << TextCase {
            .stored = "ab\xC3",
            .shown = QStringLiteral("ab\u00C3"),
            .typed = QStringLiteral("ab\u00C3!"),
            .written = "ab\xC3!",
        };
        // Texts the tool wrote.
        QTest::newRow("UTF-8, left alone")
            << TextCase { .stored = "J\xC3\xB6rg", .shown = QStringLiteral("J\u00F6rg"), .written = "J\xC3\xB6rg" };
        QTest::newRow("UTF-8, edited: stays UTF-8") << TextCase {
            .stored = "J\xC3\xB6rg",
            .shown = QStringLiteral("J\u00F6rg"),
            .typed = QStringLiteral("J\u00F6rgen"),
            .written = "J\xC3\xB6rgen",
        };
        QTest::newRow("ASCII, edited to more than ASCII: UTF-8") << TextCase { .stored = "admin",
            .shown = QStringLiteral("admin"),
            .typed = QStringLiteral("Zo\u00EB"),
            .written = "Zo\xC3\xAB" };
    }

    // The row's user name and password as the fields show them, and what a save writes, read
    // back as the web server reads them.
    void legacyTexts()
    {
        QFETCH(TextCase, expected);
        QVERIFY(lab_->seed(
            "8080", store::encipherPassword(store::cipherPassPhrase(), expected.stored), "0", expected.stored));
        MessageRecorder boxes;
        ConfigSettings settings(boxes);
        const std::optional<Fields> shown = load(settings);
        QVERIFY(shown);
        QCOMPARE(shown->user, expected.shown);
        QCOMPARE(shown->password, expected.shown);

        Fields fields = *shown;
        if (expected.typed)
            fields.user = fields.password = *expected.typed;
        QVERIFY(settings.save(fields));
        store::ServerSettings stored;
        QVERIFY(store::loadServerSettings(stored, store::silentNotifier()));
        QCOMPARE(escaped(stored.webUser), escaped(expected.written));
        QCOMPARE(
            escaped(store::plainPassword(store::cipherPassPhrase(), stored.webPassword)), escaped(expected.written));

        // A second save of the same fields writes the same bytes again.
        QVERIFY(settings.save(fields));
        QVERIFY(store::loadServerSettings(stored, store::silentNotifier()));
        QCOMPARE(escaped(stored.webUser), escaped(expected.written));
    }
};

QTEST_GUILESS_MAIN(ConfigSettingsTest)
#include "ConfigSettings_test.moc"
