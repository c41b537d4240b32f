/*
 * Turns failures of the lab's database into text for the user. A failed request is sorted by its
 * exception's type and, for a database exception, by SQLite's numeric result code. A failed read
 * arrives as a bare message and is sorted by how that message begins.
 */
#include "labmodel/LabFailures.h"

#include "store/CppSQLite3Exception.h"

namespace labmodel {

namespace {

// What a database failure means for a request, in the user's words.
std::string meaningOf(const store::CppSQLite3Exception& failure)
{
    // Each text says whether the request went in, since the user decides from it whether to
    // repeat. Only the I/O error leaves that open.
    switch (failure.code()) {
    case 5: // SQLITE_BUSY
    case 6: // SQLITE_LOCKED
        return "The database is busy; the request was not passed on. Try again.";
    case 13: // SQLITE_FULL
        return "The disk of the database is full; the request was not passed on.";
    case 11: // SQLITE_CORRUPT
    case 26: // SQLITE_NOTADB
        return "The database file is damaged; the request was not passed on.";
    case 3: // SQLITE_PERM
    case 8: // SQLITE_READONLY
    case 23: // SQLITE_AUTH
        return "The database may not be written; the request was not passed on.";
    case 14: // SQLITE_CANTOPEN
        return "The database file cannot be opened; the request was not passed on.";
    case 10: // SQLITE_IOERR: a failed commit may still have taken effect
        return "The database reported a write error; the request may not have been passed on. Look again before "
               "you repeat it.";
    default:
        return "The database reported an error; the request was not passed on.";
    }
}

} // namespace

// readFailureText recognises this failure by its opening words, so the two literals must stay the
// same.
DatabaseMissing::DatabaseMissing()
    : std::runtime_error("Can't find the database file!")
{
}

std::string requestFailureText(const std::exception& failure)
{
    // The pointer form of dynamic_cast gives null for another type instead of throwing, so each
    // test falls through to the next and the last line serves whatever remains.
    if (dynamic_cast<const DatabaseMissing*>(&failure))
        return std::string(failure.what()) + " The request was not passed on.";
    if (const auto* database = dynamic_cast<const store::CppSQLite3Exception*>(&failure))
        return meaningOf(*database) + "\n" + database->what();
    return std::string("The request was not passed on: ") + failure.what();
}

std::string readFailureText(const std::string& failure)
{
    // This text stays when no prefix below matches. A missing file returns early, because its
    // message opens the sentence instead of following on a second line. Code 26 is SQLITE_NOTADB,
    // which meaningOf also counts as damage.
    std::string words = "The lab's database could not be read.";
    if (failure.starts_with("SQLITE_BUSY") || failure.starts_with("SQLITE_LOCKED"))
        words = "The lab's database is busy: the lab application holds its lock. Try again in a moment.";
    else if (failure.starts_with("Can't find the database file!"))
        return failure + " The lab application's file is not where it is registered.";
    else if (failure.starts_with("SQLITE_CORRUPT") || failure.starts_with("UNKNOWN_ERROR[26]"))
        words = "The lab's database file is damaged.";
    else if (failure.starts_with("SQLITE_CANTOPEN") || failure.starts_with("SQLITE_PERM"))
        words = "The lab's database file cannot be opened.";
    return words + "\n" + failure;
}

} // namespace labmodel
