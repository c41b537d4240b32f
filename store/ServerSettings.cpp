#include "store/ServerSettings.h"

#include "store/CppSQLite3Buffer.h"
#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Exception.h"
#include "store/DatabaseLocation.h"
#include "store/PasswordCipher.h"
#include "store/ProgramSettings.h"
#include "store/StoreNotifier.h"
#include "store/Transaction.h"

namespace store {

namespace {

class SilentNotifier final : public StoreNotifier {
public:
    void showWarning(const std::string&, const std::string&) override { }
    void showMessage(const std::string&) override { }
};

void reportMissingFile(StoreNotifier& notifier)
{
    notifier.showWarning("Can't find the database file!", "Database Error");
}

} // namespace

StoreNotifier& silentNotifier()
{
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    // It has no state, so all of them can share it.
    static SilentNotifier notifier;
    return notifier;
}

void applyDefaultSettings(ServerSettings& settings)
{
    settings.webPort = "80";
    settings.webPassword = defaultPassword();
    settings.webDebug = "0";
    settings.webUser = "user";
    settings.defaultsUsed = true;
}

bool loadServerSettings(ServerSettings& settings, StoreNotifier& notifier)
{
    CppSQLite3DB db;
    try {
        if (!openDatabaseIfPresent(db)) {
            reportMissingFile(notifier);
            return false;
        }
        CppSQLite3Buffer sql;
        // count(webid) passes over rows whose webid is NULL, so a table with only such rows takes
        // the path of an empty one.
        const int count = db.runScalarQuery(sql.formatSql("select count(webid) from '%q';", kSettingsTable));
        if (count <= 0) {
            applyDefaultSettings(settings);
        } else {
            // Not checked for its end: without a row for the key all four read as empty.
            CppSQLite3Query query = db.runQuery(sql.formatSql(
                "select web1,web2,web3,web4 from '%q' where webid = '%q';", kSettingsTable, kSettingsKey));
            settings.webPort = query.textOrDefault("web1", "");
            settings.webPassword = query.textOrDefault("web2", "");
            settings.webDebug = query.textOrDefault("web3", "");
            settings.webUser = query.textOrDefault("web4", "");
            query.finishStatement();
        }
    } catch (const CppSQLite3Exception& e) {
        notifier.showMessage(e.what());
        db.closeDatabase();
        return false;
    }
    db.closeDatabase();
    return true;
}

bool storeServerSettings(const ServerSettings& settings, StoreNotifier& notifier)
{
    CppSQLite3DB db;
    int changed = 0;
    try {
        if (!openDatabaseIfPresent(db)) {
            reportMissingFile(notifier);
            return false;
        }
        CppSQLite3Buffer sql;
        CppSQLite3Buffer data;
        const int count = db.runScalarQuery(sql.formatSql("select count(webid) from '%q';", kSettingsTable));
        if (count <= 0) {
            data.formatSql("insert into '%q' (web1,web2,web3,web4)          values ('%q','%q','%q','%q');",
                kSettingsTable, settings.webPort, settings.webPassword, settings.webDebug, settings.webUser);
        } else {
            std::string webid;
            {
                CppSQLite3Query query = db.runQuery(
                    sql.formatSql("select webid from '%q' where webid = '%q';", kSettingsTable, kSettingsKey));
                webid = query.textOrDefault("webid", "");
                query.finishStatement();
            }
            if (webid.empty())
                data.formatSql("insert into '%q' (web1,web2,web3,web4)           values ('%q','%q','%q','%q');",
                    kSettingsTable, settings.webPort, settings.webPassword, settings.webDebug, settings.webUser);
            else
                data.formatSql("update '%q' set web1 = '%q',web2 = '%q',web3 = '%q',web4 = '%q' where webid = '%q';",
                    kSettingsTable, settings.webPort, settings.webPassword, settings.webDebug, settings.webUser,
                    kSettingsKey);
        }
        Transaction transaction(db, Transaction::Kind::exclusive);
        const int rows = db.runStatement(data.text());
        transaction.commit();
        // Counted only once committed: a failed commit leaves the row unwritten, and
        // reporting it as saved would lose the user's settings without a word.
        changed = rows;
    } catch (const CppSQLite3Exception& e) {
        // An uncommitted transaction is rolled back: the table keeps its content.
        notifier.showMessage(e.what());
    }
    db.closeDatabase();
    return changed > 0;
}

std::string plainPassword(const std::string& passPhrase, const std::string& stored)
{
    // The marker for no password is not cipher text, so it has to be caught before deciphering.
    if (stored.empty() || stored == kNullText)
        return {};
    return decipherPassword(passPhrase, stored);
}

std::string storedPassword(const std::string& passPhrase, const std::string& plain)
{
    // An empty password makes the round trip without the cipher: it is stored as "(NULL)", and
    // plainPassword turns that back into an empty text.
    return plain.empty() ? std::string() : encipherPassword(passPhrase, plain);
}

} // namespace store
