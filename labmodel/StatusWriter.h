// The one write of a Pause or a Stop into the lab's file: the status word into the experiment's
// status row, or the whole row when the status table holds none of the experiment, in an
// exclusive transaction ("begin exclusive transaction;" ... "commit transaction;") with the
// statements of labfile/DeviceTables.h. LabCommands writes a request of the API or the
// overview through it, and the observer page's status model writes its own the same way.
#pragma once

#include "labfile/DeviceTables.h"

#include <chrono>
#include <functional>
#include <string>

namespace labmodel {

struct SlotRows;

// How a request waits by design: before a write's retry, and after a Stop. The web server
// passes the page framework's wait, which leaves the worker pool to other sessions meanwhile;
// tests pass a recorder.
using DesignedWait = std::function<void(std::chrono::milliseconds)>;

// Before a write that changed no row (the row went between the check and the update) is
// repeated, once, whatever comes of it.
inline constexpr std::chrono::milliseconds kRetryWait { 500 };
// After a Stop, before the stopped experiment is looked at again: the lab application takes
// the Stop up meanwhile.
inline constexpr std::chrono::milliseconds kStoppedWait { 2000 };

// Waits by design; the action's connection (store/ActionConnection.h) is closed first, so
// that nothing of the file is held while the thread sleeps.
void waitByDesign(const DesignedWait& wait, std::chrono::milliseconds duration);

// What became of a pause or stop request.
struct RequestOutcome {
    bool passedOn = true; // written into the status row (or its insert)
    // When not passed on: what went wrong in words a user understands, and on a second line
    // the database's own message.
    std::string alert;
};

// Writes row.status into the status rows of row.experimentId, or inserts row when the status
// table holds no row at all or none of the experiment (its experimentid empty or "(NULL)");
// both are asked before the exclusive transaction opens. The count of rows changed. A missing
// database file throws DatabaseMissing: the request went nowhere; database failures pass out
// as store::CppSQLite3Exception, and a failure after the begin rolls back when the connection
// closes (at the operation's end, also inside an action), so nothing is written in part.
int writeStatus(const labfile::StatusRowInsert& row);

// The row a request for the slot's experiment inserts, with the status word: the values an
// observer page opened on the slot now would hold. Those are the status row's where the slot
// has one (its running values too: timestart as stored, progress, cassette, cover), else the
// set-up row's.
labfile::StatusRowInsert statusRowToInsert(const SlotRows& rows, const std::string& word);

} // namespace labmodel
