// The web server service through the Service Control Manager of the local machine. Each
// request opens and closes its own handles; a failed call leaves its error code for
// lastErrorIsAccessDenied, whatever closing the handles does to GetLastError.
#include "configtool/core/ServiceControl.h"

#include "platform/windows/ServiceHandle.h"
#include "platform/windows/Text.h"

#include <windows.h>

namespace {

class ScmServiceControl final : public ServiceControl {
public:
    int queryServiceState(const std::string& service) override
    {
        platform::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
        if (!manager)
            return failed(NoState);
        platform::ServiceHandle handle(
            ::OpenServiceW(manager.get(), platform::widened(service).c_str(), SERVICE_QUERY_STATUS));
        if (!handle)
            return failed(NoState);
        SERVICE_STATUS status {};
        if (!::QueryServiceStatus(handle.get(), &status))
            return failed(NoState);
        return static_cast<int>(status.dwCurrentState);
    }

    bool startServiceAndWait(const std::string& service) override
    {
        platform::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
        if (!manager)
            return failed(false);
        platform::ServiceHandle handle(::OpenServiceW(
            manager.get(), platform::widened(service).c_str(), SERVICE_START | SERVICE_QUERY_STATUS));
        if (!handle)
            return failed(false);
        if (!::StartServiceW(handle.get(), 0, nullptr))
            return failed(false);
        SERVICE_STATUS status {};
        if (!::QueryServiceStatus(handle.get(), &status))
            return failed(false);
        // Waits as long as the service says it needs and makes progress; the refresh that
        // follows shows where it got to.
        while (status.dwCurrentState != SERVICE_RUNNING) {
            const DWORD checkPoint = status.dwCheckPoint;
            ::Sleep(status.dwWaitHint);
            if (!::QueryServiceStatus(handle.get(), &status))
                return failed(false);
            if (status.dwCheckPoint <= checkPoint)
                break;
        }
        return true;
    }

    bool requestServiceStop(const std::string& service) override
    {
        platform::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, GENERIC_READ));
        if (!manager)
            return failed(false);
        platform::ServiceHandle handle(
            ::OpenServiceW(manager.get(), platform::widened(service).c_str(), GENERIC_EXECUTE));
        if (!handle)
            return failed(false);
        SERVICE_STATUS status {};
        if (!::ControlService(handle.get(), SERVICE_CONTROL_STOP, &status))
            return failed(false);
        return true;
    }

    bool lastErrorIsAccessDenied() const override { return lastError_ == ERROR_ACCESS_DENIED; }

private:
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
