// The words of the lab's tables that the server reads and writes: the status words, the error
// column's mark and the activity of a status row the server inserts. The outside application
// writes and reads them as they stand here.
#pragma once

#include <string>

namespace labfile {

inline constexpr const char* kRunning = "running";
inline constexpr const char* kPaused = "paused";
inline constexpr const char* kStopped = "stopped";
// The one text of the error column that marks an experiment ended in an error; any other
// text, "0" included, marks none.
inline constexpr const char* kErrorMark = "error";
// What the status bar shows when the instrument reports no activity ("(NULL)" or "0"), and
// what a status row that the server inserts says.
inline constexpr const char* kWaitingForService = "Waiting for Service";

// The error column marks an error: it holds exactly "error".
bool marksError(const std::string& error);

} // namespace labfile
