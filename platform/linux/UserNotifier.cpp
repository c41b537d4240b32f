/*
 * Shows messages to the user on the standard streams, information on the output and errors on the
 * error stream, flushing after each one.
 */
#include "platform/UserNotifier.h"

#include <iostream>

namespace platform {

namespace {

class StreamNotifier : public UserNotifier {
public:
    void showInformation(const std::string& text) override { std::cout << text << '\n' << std::flush; }
    void showError(const std::string& text) override { std::cerr << text << '\n' << std::flush; }
};

} // namespace

UserNotifier& systemNotifier()
{
    static StreamNotifier notifier;
    return notifier;
}

} // namespace platform
