/*
 * Shows messages in modal message boxes through one shared, stateless notifier; a call blocks its
 * thread until the user closes the box.
 */
#include "platform/UserNotifier.h"

#include "platform/windows/Text.h"

#include <windows.h>

namespace platform {

namespace {

class MessageBoxNotifier : public UserNotifier {
public:
    void showInformation(const std::string& text) override { show(text, L"Information", MB_ICONINFORMATION); }
    void showError(const std::string& text) override { show(text, L"Error", MB_ICONERROR); }

private:
    static void show(const std::string& text, const wchar_t* caption, UINT icon)
    {
        ::MessageBoxW(nullptr, widened(text).c_str(), caption, MB_OK | icon | MB_SETFOREGROUND);
    }
};

} // namespace

UserNotifier& systemNotifier()
{
    // Built on the first call and kept until the program exits.
    static MessageBoxNotifier notifier;
    return notifier;
}

} // namespace platform
