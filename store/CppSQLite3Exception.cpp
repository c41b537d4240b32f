/*
 * Turns non-zero result codes into exceptions whose message begins with the code's name. Callers
 * hand a result to check, which returns on 0 and otherwise throws; the constructor formats the
 * whole message before the base class is built.
 */
#include "store/CppSQLite3Exception.h"

#include <string>

namespace store {

// Matches exact values only: an extended code such as 261 (5 with 1 in the next byte) gives
// UNKNOWN_ERROR.
const char* codeName(int code)
{
    switch (code) {
    case 0:
        return "SQLITE_OK";
    case 1:
        return "SQLITE_ERROR";
    case 2:
        return "SQLITE_INTERNAL";
    case 3:
        return "SQLITE_PERM";
    case 4:
        return "SQLITE_ABORT";
    case 5:
        return "SQLITE_BUSY";
    case 6:
        return "SQLITE_LOCKED";
    case 7:
        return "SQLITE_NOMEM";
    case 8:
        return "SQLITE_READONLY";
    case 9:
        return "SQLITE_INTERRUPT";
    case 10:
        return "SQLITE_IOERR";
    case 11:
        return "SQLITE_CORRUPT";
    case 12:
        return "SQLITE_NOTFOUND";
    case 13:
        return "SQLITE_FULL";
    case 14:
        return "SQLITE_CANTOPEN";
    case 15:
        return "SQLITE_PROTOCOL";
    case 16:
        return "SQLITE_EMPTY";
    case 17:
        return "SQLITE_SCHEMA";
    case 18:
        return "SQLITE_TOOBIG";
    case 19:
        return "SQLITE_CONSTRAINT";
    case 20:
        return "SQLITE_MISMATCH";
    case 21:
        return "SQLITE_MISUSE";
    case 22:
        return "SQLITE_NOLFS";
    case 23:
        return "SQLITE_AUTH";
    case 24:
        return "SQLITE_FORMAT";
    case 25:
        return "SQLITE_RANGE";
    case 100:
        return "SQLITE_ROW";
    case 101:
        return "SQLITE_DONE";
    case CPPSQLITE_ERROR:
        return "CPPSQLITE_ERROR";
    default:
        return "UNKNOWN_ERROR";
    }
}

namespace {

std::string formatMessage(int code, const char* detail)
{
    // Code 5 with a null detail gives "SQLITE_BUSY[5]: ". The detail is copied, so the caller may
    // free its buffer during unwinding.
    return std::string(codeName(code)) + "[" + std::to_string(code) + "]: " + (detail ? detail : "");
}

} // namespace

CppSQLite3Exception::CppSQLite3Exception(int code, const char* detail)
    : std::runtime_error(formatMessage(code, detail))
    , code_(code)
{
}

// SQLITE_ROW and SQLITE_DONE throw too, so sort out a step's result before passing it here.
void check(int result, const char* detail)
{
    if (result != 0)
        throw CppSQLite3Exception(result, detail);
}

} // namespace store
