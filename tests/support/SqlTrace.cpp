/*
 * Registers an automatic SQLite extension that puts a statement trace on each new connection and
 * gathers the texts in one process-wide vector.
 */
#include "tests/support/SqlTrace.h"

#include <sqlite3.h>

#include <stdexcept>

namespace testsupport {

namespace {

std::vector<std::string>* recording = nullptr;

int onStatement(unsigned, void*, void*, void* text)
{
    // A traced connection can outlive the SqlTrace; its statements then find null here and are
    // dropped.
    if (recording)
        recording->emplace_back(static_cast<const char*>(text));
    return 0;
}

// Called by SQLite for each connection opened after sqlite3_auto_extension.
int traceConnection(sqlite3* db, char**, const sqlite3_api_routines*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onStatement, nullptr);
    return SQLITE_OK;
}

// The destructor must hand SQLite the same pointer as the constructor, since cancelling looks it
// up by address.
void (*entryPoint())(void)
{
    return reinterpret_cast<void (*)(void)>(&traceConnection);
}

} // namespace

SqlTrace::SqlTrace()
{
    if (recording)
        throw std::logic_error("one SqlTrace at a time");
    recording = new std::vector<std::string>;
    sqlite3_auto_extension(entryPoint());
}

SqlTrace::~SqlTrace()
{
    sqlite3_cancel_auto_extension(entryPoint());
    delete recording;
    recording = nullptr;
}

std::vector<std::string> SqlTrace::take()
{
    std::vector<std::string> taken;
    taken.swap(*recording);
    return taken;
}

} // namespace testsupport
