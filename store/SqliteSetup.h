#pragma once

namespace store {

// Applies the process-wide SQLite settings this program runs with. SQLite takes them only
// before its first use in the process, so every entry of the store that may be that first
// use calls this; it does its work once.
void configureSqlite();

} // namespace store
