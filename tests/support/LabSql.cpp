/*
 * Both helpers open a connection of their own for the one call, so neither shares a transaction or
 * other connection state with the program whose database they touch.
 */
#include "tests/support/LabSql.h"

#include "store/CppSQLite3DB.h"
#include "store/CppSQLite3Query.h"

namespace testsupport {

void runSql(const std::string& databasePath, const std::string& sql)
{
    store::CppSQLite3DB db;
    db.openDatabase(databasePath);
    db.runStatement(sql.c_str());
}

std::string cell(const std::string& databasePath, const std::string& sql)
{
    store::CppSQLite3DB db;
    db.openDatabase(databasePath);
    store::CppSQLite3Query query = db.runQuery(sql.c_str());
    return query.atEnd() ? "<no row>" : query.textOrDefault(0, "<NULL>");
}

} // namespace testsupport
