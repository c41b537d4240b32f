#include "Usersessionunit.h"

#include "CppSQLite3DB.h"
#include "DatabaseLocation.h"
#include "DeviceData.h"
#include "DeviceTables.h"
#include "SystemLog.h"
#include "WorkerPool.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>

namespace {

constexpr std::size_t kDecimalTextLimit = 19; // the longest day-number text

// The web server runs as a service: a dialog would hold the request until someone at the
// server answered it, so the operator hears of the missing file through the system log.
void warnDatabaseMissing()
{
    platform::logWarning("Database Error", "Can't find the database file!");
}

std::string slotName(int slot)
{
    return "Kinetra Device " + std::to_string(slot);
}

std::string experimentSuffix(const std::string& experimentId, const std::string& status)
{
    return " - " + experimentId + " - " + status;
}

} // namespace

TIWUserSession::TIWUserSession()
    : waitFor(webframework::blockingWait)
{
}

TIWUserSession* currentSession()
{
    return dynamic_cast<TIWUserSession*>(webframework::currentSessionData());
}

TIWUserSession& requireCurrentSession()
{
    TIWUserSession* session = currentSession();
    if (!session)
        throw std::logic_error("this request has no session data");
    return *session;
}

int TIWUserSession::tableFillState(const std::string& table)
{
    if (!store::databaseFileExists()) {
        warnDatabaseMissing();
        return 0;
    }
    store::CppSQLite3DB db;
    db.openDatabase(store::databasePath());
    const int count = devicetables::countRows(db, table);
    db.closeDatabase();
    return count <= 0 ? 1 : 2;
}

bool TIWUserSession::readDeviceExperiment(const std::string& table, const std::string& device)
{
    if (!store::databaseFileExists()) {
        warnDatabaseMissing();
        return false;
    }
    store::CppSQLite3DB db;
    db.openDatabase(store::databasePath());
    const int count = devicetables::countDeviceRows(db, table, device);
    if (count > 0) {
        const auto identity = devicetables::readExperimentIdentity(db, table, device);
        ExperimentId = identity.experimentId;
        ExperimentName = identity.experimentName;
        Status = identity.status;
    }
    db.closeDatabase();
    return count > 0;
}

bool TIWUserSession::readDeviceConfiguration(const std::string& configName, std::vector<std::string>& list)
{
    if (!store::databaseFileExists())
        return false;
    store::CppSQLite3DB db;
    db.openDatabase(store::databasePath());
    NoDeviceAvailable = true;
    const bool configured = devicetables::countConfigurations(db) > 0;
    const std::string data = configured ? devicetables::readDeviceData(db, configName) : std::string();
    db.closeDatabase();

    const auto items = devicedata::splitDeviceData(data);
    // A text with fewer than sixteen items lacks the flags of the last slots. Those slots are
    // listed as not available, so that a list with entries always has all eight.
    if (!items.empty()) {
        for (int slot = 1; slot <= devicedata::kSlotCount; ++slot) {
            if (devicedata::slotAvailable(items, slot)) {
                list.push_back(slotName(slot));
                NoDeviceAvailable = false;
            } else {
                list.push_back(slotName(slot) + " - not available");
            }
        }
    }
    return !NoDeviceAvailable;
}

bool TIWUserSession::buildDeviceList(std::vector<std::string>& list)
{
    // The entries are addressed by position below, so they must start at the front.
    list.clear();
    NoExperimentFound = true;
    const int setupState = tableFillState(devicetables::kSetupTable);
    if (setupState == 0)
        return false;
    const int statusState = tableFillState(devicetables::kStatusTable);
    if (statusState == 0)
        return false;
    if (setupState == 1 && statusState == 1)
        return false;
    if (!readDeviceConfiguration(devicetables::kDefaultConfigName, list))
        return false;

    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string& entry = list[i];
        if (entry.find("not") == std::string::npos) {
            const std::string device = std::to_string(i + 1);
            if (setupState == 2 && readDeviceExperiment(devicetables::kSetupTable, device)) {
                entry += experimentSuffix(ExperimentId, Status);
                NoExperimentFound = false;
            }
            if (statusState == 2 && readDeviceExperiment(devicetables::kStatusTable, device)) {
                entry += experimentSuffix(ExperimentId, Status);
                NoExperimentFound = false;
            }
            if (NoExperimentFound)
                entry += " - No Experiment";
        }
        NoExperimentFound = true;
    }
    return true;
}

double parseDecimal(const std::string& text)
{
    std::string copy = text.substr(0, kDecimalTextLimit);
    if (copy.find('.') == std::string::npos) {
        for (char& c : copy) {
            if (c == ',')
                c = '.';
        }
    }
    // strtod follows LC_NUMERIC, which a server with regional date settings may have changed.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", nullptr);
    return ::strtod_l(copy.c_str(), nullptr, cLocale);
}
