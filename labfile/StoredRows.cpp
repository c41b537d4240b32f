/*
 * Walks kStatusColumns to fill a StatusRow, so a new column needs only a member and a table entry.
 */
#include "labfile/StoredRows.h"

#include "store/CppSQLite3Query.h"

namespace labfile {

StatusRow statusRowOf(const store::CppSQLite3Query& row)
{
    StatusRow status;
    for (const auto& [name, member] : kStatusColumns)
        status.*member = row.textOrDefault(name, "");
    return status;
}

} // namespace labfile
