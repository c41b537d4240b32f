// The Application event log, with the program's file name as the event source. Without a
// message file of ours the event viewer shows the text as the event's inserted string.
#include "platform/SystemLog.h"
#include "platform/SystemLogBackend.h"
#include "platform/windows/ServiceState.h"
#include "platform/windows/Text.h"

#include <mutex>
#include <windows.h>

namespace platform {

void writeSystemLog(int priority, const std::string& text)
{
    // Registered once and kept: the handle serves every thread.
    static const HANDLE source = ::RegisterEventSourceW(nullptr, widened(logIdent()).c_str());
    if (!source)
        return;
    const std::wstring line = widened(text);
    const wchar_t* strings[] = { line.c_str() };
    const WORD type = priority == kLogError ? EVENTLOG_ERROR_TYPE
        : priority == kLogWarning           ? EVENTLOG_WARNING_TYPE
                                            : EVENTLOG_INFORMATION_TYPE;
    ::ReportEventW(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
}

bool mirrorToStandardError()
{
    return !runningAsService();
}

} // namespace platform
