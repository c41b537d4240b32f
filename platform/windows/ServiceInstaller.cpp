// The Service Control Manager: CreateService and DeleteService, the description through
// ChangeServiceConfig2 (which keeps it as the service key's "Description" value).
#include "platform/ServiceInstaller.h"

#include "platform/windows/ServiceHandle.h"
#include "platform/windows/Text.h"

#include <windows.h>

namespace platform {

namespace {

[[noreturn]] void fail()
{
    throw ServiceError(systemMessage(::GetLastError()));
}

SC_HANDLE openManager()
{
    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager)
        fail();
    return manager;
}

} // namespace

void installService(const ServiceDefinition& service)
{
    const ServiceHandle manager(openManager());
    const std::wstring name = widened(service.name);
    // Quoted: a path with blanks (Program Files) must not be read as a program and arguments.
    const std::wstring command = L"\"" + widened(service.programPath) + L"\"";
    // Not interactive with the desktop: services have no desktop of a user to show anything on
    // (and a service that took window messages from one would be open to every program there).
    const ServiceHandle created(
        ::CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
            SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!created)
        fail();

    std::wstring description = widened(service.description);
    SERVICE_DESCRIPTIONW describe { description.data() };
    if (!::ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_DESCRIPTION, &describe)) {
        const DWORD error = ::GetLastError();
        ::DeleteService(created.get());
        throw ServiceError(systemMessage(error));
    }
    // A start that cannot read its settings ends with an error: the manager starts it again 5 s
    // later. A manager that does not know failure actions (Wine's) runs the service without.
    SC_ACTION restart { SC_ACTION_RESTART, 5000 };
    SERVICE_FAILURE_ACTIONSW actions { 24 * 60 * 60, nullptr, nullptr, 1, &restart };
    SERVICE_FAILURE_ACTIONS_FLAG onErrorExit { TRUE };
    if ((!::ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions)
            || !::ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &onErrorExit))
        && ::GetLastError() != ERROR_INVALID_LEVEL) {
        const DWORD error = ::GetLastError();
        ::DeleteService(created.get());
        throw ServiceError(systemMessage(error));
    }
}

void uninstallService(const std::string& serviceName)
{
    const ServiceHandle manager(openManager());
    const ServiceHandle service(::OpenServiceW(manager.get(), widened(serviceName).c_str(), DELETE));
    if (!service || !::DeleteService(service.get()))
        fail();
}

} // namespace platform
