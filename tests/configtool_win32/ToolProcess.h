// The real PellidorConfig.exe as a test drives it: started as a process of its own, its
// windows found by class and its controls by identifier, worked with window messages, and
// the boxes it would have shown read from its box log (Boxes.h's test hook).
#pragma once

#include <string>
#include <vector>
#include <windows.h>

namespace tooltest {

class ToolProcess {
public:
    // Starts the tool; the box log and the answers go to it through its environment.
    ToolProcess(const std::string& boxLog, const std::string& answers = "");
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;
    // Closes the main window, and ends the process if it does not go.
    ~ToolProcess();

    // The process's visible top-level window of the class; null when there is none within
    // the limit.
    HWND waitForWindow(const wchar_t* windowClass, int limitMs = 30000) const;
    HWND findWindow(const wchar_t* windowClass) const;
    HWND mainWindow() const { return waitForWindow(L"QuorvelLabWebSrvCfg"); }

    // Waits for the process to end; its exit code, or -1 when it did not end in time.
    int waitForExit(int limitMs = 30000) const;
    DWORD processId() const { return info_.dwProcessId; }

private:
    PROCESS_INFORMATION info_ {};
};

// Starts another copy of the tool and returns its exit code (-1 when it did not end).
int runSecondCopy();

// A control of the window (at any depth) by its identifier.
HWND item(HWND window, int id);
std::string text(HWND control);
void setText(HWND control, const std::string& value);
// A click as the user makes it: the button takes the focus, then reports the click.
void click(HWND button);
// The lines of a list box.
std::vector<std::string> listLines(HWND list);

// The lines of the box log ("caption|icon|text").
std::vector<std::string> boxLines(const std::string& boxLog);

} // namespace tooltest
