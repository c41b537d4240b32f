#include "store/SqliteSetup.h"

#include <sqlite3.h>

namespace store {

// No allocation statistics: SQLite keeps them under one process-wide mutex, through which
// every page worker allocates, and with more threads than cores a preempted holder queues all
// the others behind it. Under a few thousand browser sessions the server stalled for seconds
// with nearly every worker waiting in sqlite3Malloc. Nothing here reads the statistics.
void configureSqlite()
{
    [[maybe_unused]] static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

} // namespace store
