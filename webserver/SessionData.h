// The data object of one browser session: what the session has read of the experiments, and
// the device directory and experiment status model that read it for its pages.
#pragma once

#include "labmodel/DeviceDirectory.h"
#include "labmodel/ExperimentFields.h"
#include "labmodel/ExperimentStatusModel.h"
#include "webframework/SessionDataBase.h"

#include <functional>
#include <string>

namespace webframework {
class Page;
}

namespace webserver {

class SessionData : public webframework::SessionDataBase {
public:
    SessionData();

    labmodel::ExperimentFields experiment; // filled by both models, kept for the session's life
    labmodel::DeviceDirectory directory { experiment };
    labmodel::ExperimentStatusModel statusModel { experiment, [this](auto wait) { waitFor(wait); } };

    // How the status model waits: the page framework's wait, which leaves the worker pool to
    // other sessions meanwhile. Tests put a recorder here.
    labmodel::ExperimentStatusModel::Wait waitFor;
    // A Pause or Stop the observer page sent, and what came of it.
    struct Request {
        int slot;
        std::string experimentId;
        std::string word; // "paused" or "stopped"
        labmodel::RequestOutcome outcome;
    };
    // Told of every Pause and Stop: the server keeps them in its trail, and its shared view of
    // the lab reads at once; none in tests.
    std::function<void(const Request&)> requested;
};

// The data object of the page's session. Throws std::logic_error when the session has none
// (its creation failed), which no page of this server can work without.
SessionData& sessionDataOf(const webframework::Page& page);

} // namespace webserver
