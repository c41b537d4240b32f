// How the settings routines tell a user about a failure. The configuration tool shows these
// as message boxes; the web server passes silentNotifier() and shows nothing.
#pragma once

#include <string>

namespace store {

class StoreNotifier {
public:
    virtual ~StoreNotifier() = default;
    // A warning with a caption, such as "Can't find the database file!" / "Database Error".
    virtual void showWarning(const std::string& text, const std::string& caption) = 0;
    // A plain message, such as a database exception's message.
    virtual void showMessage(const std::string& text) = 0;
};

StoreNotifier& silentNotifier();

} // namespace store
