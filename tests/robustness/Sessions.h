// Browser sessions for the robustness tests, on the shared page fixture.
#pragma once

#include "ServedPage.h"

#include <string>

namespace robustness {

// A new session showing the observer page of the slot (1 to 8), opened from the device list.
inline pagetest::ServedPage openObserver(unsigned short port, int slot)
{
    pagetest::ServedPage page(port);
    if (!page.url().empty())
        page.submit("IWbtnOpen", "click", { { "IWDevicebox1", std::to_string(slot - 1) } });
    return page;
}

} // namespace robustness
