// What the parts of LabApi (LabApi.cpp: the devices and the commands; LabHistory.cpp;
// LabTrail.cpp) answer alike.
#pragma once

#include "webframework/HttpTypes.h"

#include <boost/beast/http/status.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace poller {
class LabPoller;
struct Snapshot;
} // namespace poller

namespace webserver::labapi {

inline constexpr std::chrono::milliseconds kSnapshotWait { 8000 }; // a poll that meets a lock waits 5 s for it

// {"error": what went wrong, "detail": why}, the detail in the lab's code page (it may quote the
// lab's texts).
webframework::Response failure(const webframework::Request& request, boost::beast::http::status status,
    std::string_view error, std::string_view detail);
// The server's own database cannot serve a resource now: the lab's resources go on.
webframework::Response stateUnavailable(
    const webframework::Request& request, std::string_view error, const std::string& reason);
// The snapshot for an answer, waiting for a poll when nobody has looked for a while; as a
// designed wait, so that the worker pool serves others meanwhile.
std::shared_ptr<const poller::Snapshot> snapshotFor(poller::LabPoller& poller);

} // namespace webserver::labapi
