// What a program without a window of its own tells the person who started it, such as the
// outcome of a service registration: standard output and standard error on Linux (a server is
// reached over a terminal there), message boxes on Windows. Tests pass a notifier of their own
// and read what a user would have seen.
#pragma once

#include <string>

namespace platform {

class UserNotifier {
public:
    virtual ~UserNotifier() = default;
    virtual void showInformation(const std::string& text) = 0;
    virtual void showError(const std::string& text) = 0;
};

// The system's way: the streams, or message boxes.
UserNotifier& systemNotifier();

} // namespace platform
