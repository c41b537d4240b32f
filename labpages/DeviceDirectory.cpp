#include "labpages/DeviceDirectory.h"

#include "labfile/DeviceData.h"
#include "labfile/DeviceTables.h"
#include "labmodel/LabWords.h"
#include "labpages/ExperimentFields.h"
#include "platform/SystemLog.h"
#include "store/ActionConnection.h"

namespace labpages {

namespace {

// The web server runs as a service: a dialog would hold the request until someone at the
// server answered it, so the operator hears of the missing file through the system log.
void warnDatabaseMissing()
{
    platform::logWarning("Database Error", "Can't find the database file!");
}

std::string experimentSuffix(const std::string& experimentId, const std::string& status)
{
    return " - " + experimentId + " - " + status;
}

} // namespace

bool readsUnavailable(const std::string& entry)
{
    return entry.find("not") != std::string::npos;
}

DeviceDirectory::DeviceDirectory(ExperimentFields& fields)
    : fields_(fields)
{
}

TableFill DeviceDirectory::tableFillState(const std::string& table)
{
    store::OperationConnection connection;
    if (!connection.openIfPresent()) {
        warnDatabaseMissing();
        return TableFill::databaseMissing;
    }
    return labfile::countRows(connection.db(), table) <= 0 ? TableFill::noRows : TableFill::rows;
}

bool DeviceDirectory::readDeviceExperiment(const std::string& table, const std::string& device)
{
    store::OperationConnection connection;
    if (!connection.openIfPresent()) {
        warnDatabaseMissing();
        return false;
    }
    const bool found = labfile::countDeviceRows(connection.db(), table, device) > 0;
    if (found) {
        const labfile::ExperimentIdentity identity = labfile::readExperimentIdentity(connection.db(), table, device);
        fields_.experimentId = identity.experimentId;
        fields_.experimentName = identity.experimentName;
        fields_.status = identity.status;
    }
    return found;
}

bool DeviceDirectory::readDeviceConfiguration(const std::string& configName, std::vector<std::string>& list)
{
    std::string data;
    {
        store::OperationConnection connection;
        if (!connection.openIfPresent())
            return false;
        noDeviceAvailable_ = true;
        if (labfile::countConfigurations(connection.db()) > 0)
            data = labfile::readDeviceData(connection.db(), configName);
    }

    const auto items = labfile::splitDeviceData(data);
    // A text with fewer than sixteen items lacks the flags of the last slots. Those slots are
    // listed as not available, so that a list with entries always has all eight.
    if (!items.empty()) {
        for (int slot = 1; slot <= labfile::kSlotCount; ++slot) {
            if (labfile::slotAvailable(items, slot)) {
                list.push_back(labmodel::deviceName(slot));
                noDeviceAvailable_ = false;
            } else {
                list.push_back(labmodel::deviceName(slot) + " - not available");
            }
        }
    }
    return !noDeviceAvailable_;
}

bool DeviceDirectory::buildDeviceList(std::vector<std::string>& list)
{
    const store::ActionConnection action;
    // The entries are addressed by position below, so they must start at the front.
    list.clear();
    noExperimentFound_ = true;
    const TableFill setupState = tableFillState(labfile::kSetupTable);
    if (setupState == TableFill::databaseMissing)
        return false;
    const TableFill statusState = tableFillState(labfile::kStatusTable);
    if (statusState == TableFill::databaseMissing)
        return false;
    if (setupState == TableFill::noRows && statusState == TableFill::noRows)
        return false;
    if (!readDeviceConfiguration(labfile::kDefaultConfigName, list))
        return false;

    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string& entry = list[i];
        if (!readsUnavailable(entry)) {
            const std::string device = std::to_string(i + 1);
            if (setupState == TableFill::rows && readDeviceExperiment(labfile::kSetupTable, device)) {
                entry += experimentSuffix(fields_.experimentId, fields_.status);
                noExperimentFound_ = false;
            }
            if (statusState == TableFill::rows && readDeviceExperiment(labfile::kStatusTable, device)) {
                entry += experimentSuffix(fields_.experimentId, fields_.status);
                noExperimentFound_ = false;
            }
            if (noExperimentFound_)
                entry += " - No Experiment";
        }
        noExperimentFound_ = true;
    }
    return true;
}

} // namespace labpages
