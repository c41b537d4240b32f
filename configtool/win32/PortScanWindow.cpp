// The port scan window "IP Port Scan": the scan runs on its own thread (portcheck::PortScan),
// whose reports are posted to this window and shown here, one port at a time.
#include "configtool/core/HelpTopics.h"
#include "configtool/core/PortChecks.h"
#include "configtool/win32/Boxes.h"
#include "configtool/win32/ControlIds.h"
#include "configtool/win32/MainWindow.h"
#include "configtool/win32/Ui.h"
#include "platform/windows/Text.h"

#include <commctrl.h>
#include <exception>
#include <mutex>

using namespace configids;

namespace {

// The scan's reports, posted from its thread; the port in wParam.
const UINT kPortReached = WM_APP + 10;
// All four numbers start from WM_APP, the range Windows leaves to applications, so they cannot
// collide with system messages.
const UINT kPortAllocated = WM_APP + 11;
const UINT kScanFinished = WM_APP + 12;
// Carries no port and no error: the exception waits in error_ until the window's thread fetches
// it.
const UINT kScanFailed = WM_APP + 13;

// Two threads meet in this object. The scan's thread enters only through the ScanListener
// overrides, which do no more than post messages and store the error; the controls and the
// scanning, closing and done flags belong to the window's thread and so need no lock. Keep new
// reports to that pattern.
class PortScanWindow final : public portcheck::ScanListener {
public:
    explicit PortScanWindow(HWND owner)
        : owner_(owner)
    {
    }

    // Blocks until the window is closed. The class must be registered before the window is made,
    // and the window placed before its controls are built.
    void run()
    {
        ui::registerClass(kScanClass, procedure, ui::solidBrush(ui::kBackground));
        // Made without WS_VISIBLE and with a placeholder size: placeWindow gives it the real one
        // and runModal shows it. The last argument hands this object to the procedure through
        // WM_NCCREATE.
        window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kScanClass, L"IP Port Scan",
            WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 100, 100, owner_, nullptr, ::GetModuleHandleW(nullptr), this);
        ui::placeWindow(window_, 330, 410, owner_, true);
        build();
        ui::runModal(window_, owner_, done_);
        window_ = nullptr;
    }

    // The scan's thread: each report becomes a message of the window's thread.
    void portReached(int port) override { post(kPortReached, port); }
    void portAllocated(int port) override { post(kPortAllocated, port); }
    void finished() override { post(kScanFinished, 0); }
    // The error is stored before the message is posted, so the handler finds it there.
    void failed(std::exception_ptr error) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = error;
        }
        post(kScanFailed, 0);
    }

private:
    // Posting returns at once, so the scan never waits here for the window to handle a report.
    // Messages from one thread keep their order, so lines reported before the end are added before
    // it is handled.
    void post(UINT message, int port) { ::PostMessageW(window_, message, static_cast<WPARAM>(port), 0); }

    HWND item(int id) const { return ::GetDlgItem(window_, id); }

    void build()
    {
        const ui::Scale scale = ui::Scale::of(window_);
        ui::control(window_, L"BUTTON", "Localhost 127.0.0.1", BS_GROUPBOX, 8, 8, 314, 352, ScanGroup, scale);
        // Without LBS_SORT the lines stay in the order they were added; LBS_NOINTEGRALHEIGHT keeps
        // the height given instead of cutting it to whole lines.
        ui::control(window_, L"LISTBOX", "", WS_TABSTOP | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY, 18, 30, 294,
            264, lbPorts, scale, WS_EX_CLIENTEDGE);
        ui::control(window_, L"STATIC", "Scanning Ports:", SS_LEFT, 18, 302, 84, 16, ScanningCaption, scale);
        ui::control(window_, L"STATIC", "-", SS_LEFT, 104, 302, 80, 16, lblPort, scale);
        HWND progress = ui::control(window_, PROGRESS_CLASSW, "", PBS_SMOOTH, 18, 326, 294, 18, ProgressBar1, scale);
        ::SendMessageW(progress, PBM_SETRANGE32, 0, 100);
        ::SendMessageW(progress, PBM_SETPOS, 0, 0);
        ui::control(window_, L"BUTTON", "Scan Ports", WS_TABSTOP | BS_PUSHBUTTON, 8, 372, 100, 27, btnScanPorts, scale);
        ui::control(window_, L"BUTTON", "Close", WS_TABSTOP | BS_PUSHBUTTON, 115, 372, 100, 27, btnScanClose, scale);
        ui::control(window_, L"BUTTON", "Help", WS_TABSTOP | BS_PUSHBUTTON, 222, 372, 100, 27, btnScanHelp, scale);
        ui::lowerGroupBoxes(window_);
    }

    // The list answers LB_ADDSTRING with the new line's index, which is then used to scroll that
    // line into view.
    void addLine(const std::string& line)
    {
        HWND list = item(lbPorts);
        const LRESULT index
            = ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(platform::widened(line).c_str()));
        ::SendMessageW(list, LB_SETTOPINDEX, static_cast<WPARAM>(index), 0);
    }

    // Switches the flag, both buttons and the cursor together; change the scanning state only
    // through here so that they agree.
    void setScanning(bool scanning)
    {
        scanning_ = scanning;
        ::EnableWindow(item(btnScanPorts), scanning ? FALSE : TRUE);
        ui::setText(item(btnScanClose), scanning ? "Cancel" : "Close");
        // The hourglass over the window's content while the scan runs.
        POINT pointer {};
        ::GetCursorPos(&pointer);
        // Windows sends WM_SETCURSOR only when the mouse moves or is captured elsewhere, so a
        // resting pointer is updated by hand, and only when it is over this window.
        if (::WindowFromPoint(pointer) == window_ || ::IsChild(window_, ::WindowFromPoint(pointer)))
            ::SetCursor(::LoadCursorW(nullptr, scanning ? IDC_WAIT : IDC_ARROW));
    }

    void btnPortsClick()
    {
        // Keeps a second start away from a scan that is still running, even if a click gets past
        // the disabled button.
        if (scanning_)
            return;
        // The list is never cleared: a second scan goes below the first.
        addLine(portcheck::kScanHeader);
        addLine("");
        setScanning(true);
        scan_.start();
    }

    void btnCloseClick()
    {
        if (scanning_) {
            // The window closes once the scan has stopped and its last lines are in.
            scan_.cancel();
            // The window stays open for now; endScan turns this flag into done_ when the scan's
            // final message arrives.
            closeDeferred_ = true;
            return;
        }
        done_ = true;
    }

    // Common end of a finished and a failed scan. The thread is joined before the Scan Ports
    // button is enabled, so a new start never meets the old thread.
    void endScan()
    {
        scan_.join();
        setScanning(false);
        if (closeDeferred_) {
            closeDeferred_ = false;
            done_ = true;
        }
    }

    void showPortReached(int port)
    {
        ::SendMessageW(item(ProgressBar1), PBM_SETPOS,
            static_cast<WPARAM>(portcheck::scanProgress(portcheck::PortScan::kLastPort, portcheck::PortScan::kFirstPort, port)),
            0);
        ui::setText(item(lblPort), std::to_string(port));
        // The scan is told only after the bar and the number show this port.
        scan_.portShown();
    }

    void showScanFinished()
    {
        addLine("");
        addLine(portcheck::kScanCompleted);
        ui::setText(item(lblPort), "-");
        ::SendMessageW(item(ProgressBar1), PBM_SETPOS, 0, 0);
        endScan();
    }

    // Unlike a finished scan, this leaves the bar and the port number where the scan stopped and
    // adds no closing line.
    void showScanFailed()
    {
        // The controls come back first, then the error is reported as any unexpected one is.
        std::exception_ptr error;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            error = error_;
        }
        endScan();
        // Rethrowing makes the stored error the current exception again, which is what the report
        // in the handler works from.
        try {
            std::rethrow_exception(error);
        } catch (...) {
            exceptionlog::reportCurrentException();
        }
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        auto* self = ui::windowObject<PortScanWindow>(window, message, lParam);
        // Some messages, such as WM_GETMINMAXINFO, arrive before WM_NCCREATE has stored the
        // object.
        if (!self)
            return ::DefWindowProcW(window, message, wParam, lParam);
        switch (message) {
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
            case btnScanPorts:
                self->btnPortsClick();
                break;
            case btnScanClose:
            // Esc arrives as this identifier, through IsDialogMessageW in runModal, and so cancels
            // a running scan like the button does.
            case IDCANCEL:
                self->btnCloseClick();
                break;
            case btnScanHelp:
                ui::showHelpTopic(window, helptopic::kPortScan);
                break;
            default:
                break;
            }
            return 0;
        case WM_CLOSE:
            // Closing by the title bar does not cancel: the scan runs to its end first.
            if (self->scanning_)
                self->closeDeferred_ = true;
            else
                self->done_ = true;
            // Not passed on: the default handling would destroy the window here, whereas runModal
            // must enable the owner first.
            return 0;
        case WM_SETCURSOR:
            if (self->scanning_ && LOWORD(lParam) == HTCLIENT) {
                const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(wParam));
                // The buttons are left out, so they keep their normal cursor while Cancel can be
                // clicked.
                if (reinterpret_cast<HWND>(wParam) == window || id == lbPorts || id == ScanGroup) {
                    ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
                    // TRUE ends the handling; otherwise the default procedure would put the
                    // class's arrow back.
                    return TRUE;
                }
            }
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            ::SetBkColor(reinterpret_cast<HDC>(wParam), ui::kBackground);
            // The brush is a shared one from the cache, so returning it on each repaint creates
            // nothing new.
            return reinterpret_cast<LRESULT>(ui::solidBrush(ui::kBackground));
        case kPortReached:
            self->showPortReached(static_cast<int>(wParam));
            return 0;
        case kPortAllocated:
            self->addLine(portcheck::allocatedLine(static_cast<int>(wParam)));
            return 0;
        case kScanFinished:
            self->showScanFinished();
            return 0;
        case kScanFailed:
            self->showScanFailed();
            return 0;
        default:
            break;
        }
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    HWND owner_;
    HWND window_ = nullptr;
    // runModal watches this by reference and ends its loop once it is set.
    bool done_ = false;
    bool scanning_ = false;
    bool closeDeferred_ = false;
    // Guards error_ alone.
    std::mutex mutex_;
    std::exception_ptr error_;
    // Last, so that it is gone (its thread cancelled and joined) before anything it reports to.
    portcheck::PortScan scan_ { *this };
};

} // namespace

void showPortScan(HWND owner)
{
    PortScanWindow window(owner);
    window.run();
}
