/*
 * Each format frees the text made before it, so a pointer returned earlier is dead once the next
 * format starts.
 */
#include "store/CppSQLite3Buffer.h"

#include "store/SqliteSetup.h"

#include <cstdarg>
#include <sqlite3.h>

namespace store {

void CppSQLite3Buffer::releaseText()
{
    sqlite3_free(text_);
    // Null makes a repeated release harmless.
    text_ = nullptr;
}

const char* CppSQLite3Buffer::formatVarArgs(const char* format, ...)
{
    releaseText();
    configureSqlite(); // formatting may be SQLite's first use
    va_list args;
    va_start(args, format);
    text_ = sqlite3_vmprintf(format, args);
    va_end(args);
    return text_;
}

} // namespace store
