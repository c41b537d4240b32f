/*
 * Reads the slots' availability and stored rows from the lab's file and condenses them into a
 * digest that can be compared. readLab and readSlot open a connection of their own, judge
 * availability first and read the two rows only for an available slot, so an unavailable one comes
 * back with both rows unset. readStatusRow and readAvailability work on the caller's connection
 * instead, and fingerprintOf touches no database.
 */
#include "labmodel/LabRows.h"

#include "labfile/DeviceTables.h"
#include "labmodel/LabFailures.h"
#include "store/ActionConnection.h"
#include "store/CppSQLite3Query.h"

#include <nettle/sha2.h>

namespace labmodel {

std::optional<labfile::StatusRow> readStatusRow(store::CppSQLite3DB& db, int slot)
{
    const std::string device = std::to_string(slot);
    // Counting first lets a slot without a row come back as nullopt, distinct from a row whose
    // texts are all empty.
    if (labfile::countDeviceRows(db, labfile::kStatusTable, device) <= 0)
        return std::nullopt;
    store::CppSQLite3Query row = labfile::queryStatusRow(db, labfile::kStatusTable, device);
    // The columns are taken out before finishStatement, as a finished statement has no current
    // row.
    labfile::StatusRow status = labfile::statusRowOf(row);
    row.finishStatement();
    return status;
}

namespace {

// The slot's two rows, on the connection the caller opened.
void readRows(store::CppSQLite3DB& db, SlotRows& rows)
{
    const std::string device = std::to_string(rows.slot);
    if (labfile::countDeviceRows(db, labfile::kSetupTable, device) > 0)
        rows.setup = labfile::readSetupRow(db, labfile::kSetupTable, device);
    rows.status = readStatusRow(db, rows.slot);
}

std::vector<std::string> deviceItems(store::CppSQLite3DB& db)
{
    return labfile::splitDeviceData(labfile::countConfigurations(db) > 0
            ? labfile::readDeviceData(db, labfile::kDefaultConfigName)
            : std::string());
}

} // namespace

LabRows readLab()
{
    store::OperationConnection connection;
    if (!connection.openIfPresent())
        throw DatabaseMissing();
    store::CppSQLite3DB& db = connection.db();
    // The configuration is read once and serves every slot of the loop.
    const auto items = deviceItems(db);
    LabRows lab;
    for (int slot = 1; slot <= labfile::kSlotCount; ++slot) {
        // Slots count from 1 and the array from 0: slot 1 goes to lab[0].
        SlotRows& rows = lab[static_cast<std::size_t>(slot - 1)];
        rows.slot = slot;
        rows.available = labfile::slotAvailable(items, slot);
        if (rows.available)
            readRows(db, rows);
    }
    return lab;
}

SlotRows readSlot(int slot)
{
    store::OperationConnection connection;
    if (!connection.openIfPresent())
        throw DatabaseMissing();
    store::CppSQLite3DB& db = connection.db();
    SlotRows rows;
    rows.slot = slot;
    rows.available = readAvailability(db, slot);
    if (rows.available)
        readRows(db, rows);
    return rows;
}

bool readAvailability(store::CppSQLite3DB& db, int slot)
{
    return labfile::slotAvailable(deviceItems(db), slot);
}

std::string fingerprintOf(const SlotRows& rows)
{
    sha256_ctx context;
    sha256_init(&context);
    // Each text with its length before it, so that no two different rows give the same input.
    const auto add = [&context](const std::string& text) {
        // "ab" then "c" feeds 2:ab1:c, while "a" then "bc" feeds 1:a2:bc.
        const std::string length = std::to_string(text.size()) + ":";
        sha256_update(&context, length.size(), reinterpret_cast<const uint8_t*>(length.data()));
        sha256_update(&context, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    };
    add(std::to_string(rows.slot));
    add(rows.available ? "available" : "not available");
    // The marker tells a missing row from one with empty texts.
    add(rows.setup ? "set-up" : "no set-up");
    if (const auto& setup = rows.setup) {
        // These fields are listed by hand, so a new set-up column must be added here to count.
        // Their order is part of the digest.
        for (const std::string* text : { &setup->experimentId, &setup->experimentName, &setup->status, &setup->summary,
                 &setup->twoFilters, &setup->secure })
            add(*text);
    }
    add(rows.status ? "status" : "no status");
    if (const auto& status = rows.status) {
        for (const auto& [name, member] : labfile::kStatusColumns)
            add((*status).*member);
    }
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : digest) {
        // High half first: byte 167 gives "a" (10), then "7".
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

} // namespace labmodel
