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

QString describe(const std::optional<Fields>& fields)
{
    if (!fields)
        return QStringLiteral("<not shown>");
    return QStringLiteral("port %1, user %2, password %3, debug %4")
        .arg(QString::fromStdString(fields->port), QString::fromStdString(fields->user),
            QString::fromStdString(fields->password), fields->debug ? QStringLiteral("on") : QStringLiteral("off"));
}

} // namespace

Q_DECLARE_METATYPE(LoadCase)
Q_DECLARE_METATYPE(SaveCase)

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
        const Fields readBack { stored.webPort, stored.webUser, store::plainPassword(passPhrase, stored.webPassword),
            stored.webDebug == "1" };
        QCOMPARE(describe(readBack), describe(expected.fields));
        QCOMPARE(QString::fromStdString(stored.webDebug), QLatin1String(expected.fields.debug ? "1" : "0"));
        if (expected.fields.password.empty())
            QCOMPARE(QString::fromStdString(stored.webPassword), QStringLiteral("(NULL)"));
        else
            QVERIFY(stored.webPassword != expected.fields.password); // enciphered
        // The settings held after a save are the stored form.
        QCOMPARE(QString::fromStdString(settings.settings().webPassword),
            QString::fromStdString(store::storedPassword(passPhrase, expected.fields.password)));
    }
};

QTEST_GUILESS_MAIN(ConfigSettingsTest)
#include "ConfigSettings_test.moc"
