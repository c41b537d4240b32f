// The web server service through the Service Control Manager of the local machine. Each
// request opens and closes its own handles; a failed call leaves its error code for
// lastErrorIsAccessDenied, whatever closing the handles does to GetLastError.
#include "configtool/core/ServiceControl.h"

#include "platform/windows/ServiceHandle.h"
#include "platform/windows/Text.h"

#include <windows.h>

namespace {

// A service opened with the rights a request needs, and the manager it was opened from.
struct OpenedService {
    platform::ServiceHandle manager;
    platform::ServiceHandle service;
};

class ScmServiceControl final : public ServiceControl {
public:
    int queryServiceState(const std::string& service) override
    {
        const OpenedService opened = open(service, SERVICE_QUERY_STATUS);
        const SC_HANDLE handle = opened.service.get();
        if (!handle)
            return failed(NoState);
        SERVICE_STATUS status {};
        if (!::QueryServiceStatus(handle, &status))
            return failed(NoState);
        return static_cast<int>(status.dwCurrentState);
    }

    bool startServiceAndWait(const std::string& service) override
    {
        const OpenedService opened = open(service, SERVICE_START | SERVICE_QUERY_STATUS);
        const SC_HANDLE handle = opened.service.get();
        if (!handle)
            return failed(false);
        if (!::StartServiceW(handle, 0, nullptr))
            return failed(false);
        SERVICE_STATUS status {};
        if (!::QueryServiceStatus(handle, &status))
            return failed(false);
        // Waits as long as the service says it needs and makes progress; the refresh that
        // follows shows where it got to.
        while (status.dwCurrentState != SERVICE_RUNNING) {
            const DWORD checkPoint = status.dwCheckPoint;
            ::Sleep(status.dwWaitHint);
            if (!::QueryServiceStatus(handle, &status))
                return failed(false);
            if (status.dwCheckPoint <= checkPoint)
                break;
        }
        return true;
    }

    bool requestServiceStop(const std::string& service) override
    {
        const OpenedService opened = open(service, GENERIC_EXECUTE);
        const SC_HANDLE handle = opened.service.get();
        if (!handle)
            return failed(false);
        SERVICE_STATUS status {};
        if (!::ControlService(handle, SERVICE_CONTROL_STOP, &status))
            return failed(false);
        return true;
    }

    bool lastErrorIsAccessDenied() const override { return lastError_ == ERROR_ACCESS_DENIED; }

private:
    // The local manager opened for reading and the service with the rights given; the service
    // handle is empty when either failed, with the failing call's error left in GetLastError.
    static OpenedService open(const std::string& service, DWORD access)
    {
        OpenedService opened;
        opened.manager.reset(::OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
        if (opened.manager)
            opened.service.reset(::OpenServiceW(opened.manager.get(), platform::widened(service).c_str(), access));
        return opened;
    }

    // Keeps the failing call's error before the handles are closed.
    template <typename T> T failed(T result)
    {
        lastError_ = ::GetLastError();
        return result;
    }

    DWORD lastError_ = ERROR_SUCCESS;
};

} // namespace

std::unique_ptr<ServiceControl> makeServiceControl()
{
    return std::make_unique<ScmServiceControl>();
}
