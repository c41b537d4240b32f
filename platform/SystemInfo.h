// What an error report says about the machine it came from, and the local time.
#pragma once

#include <ctime>
#include <string>

namespace platform {

std::string computerName();
// The user the program runs as.
std::string userName();
// The operating system's name, release and machine ("Linux 6.1.0-18-amd64 x86_64").
std::string systemDescription();
unsigned processorCount();
unsigned long long physicalMemoryMiB();
// The broken-down local time of a moment (thread-safe).
std::tm localTime(std::time_t moment);
// The broken-down UTC time of a moment (thread-safe).
std::tm utcTime(std::time_t moment);
// The moment of a local civil time, as mktime makes it (thread-safe); -1 when it has none.
std::time_t localMoment(std::tm civil);

} // namespace platform
