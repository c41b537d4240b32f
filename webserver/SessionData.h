// The data object of one browser session: what the session has read of the experiments, and
// the device directory and experiment status model that read it for its pages.
#pragma once

#include "labmodel/LabCommands.h"
#include "labpages/DeviceDirectory.h"
#include "labpages/ExperimentFields.h"
#include "labpages/ExperimentStatusModel.h"
#include "webframework/SessionDataBase.h"

#include <memory>

namespace webframework {
class Page;
}

namespace webserver {

class SessionData : public webframework::SessionDataBase {
public:
    SessionData();

    labpages::ExperimentFields experiment; // filled by both models, kept for the session's life
    labpages::DeviceDirectory directory { experiment };
    labpages::ExperimentStatusModel statusModel { experiment, [this](auto wait) { waitFor(wait); } };

    // How the status model waits: the page framework's wait, which leaves the worker pool to
    // other sessions meanwhile. Tests put a recorder here.
    labpages::ExperimentStatusModel::Wait waitFor;
    // Where the observer page's Pause and Stop go: the server's command service, whose
    // listeners keep the trail and have the lab read again at once; in tests one of the
    // session's own, heard by nobody.
    std::shared_ptr<labmodel::LabCommands> commands = std::make_shared<labmodel::LabCommands>();
};

// The data object of the page's session. Throws std::logic_error when the session has none
// (its creation failed), which no page of this server can work without.
SessionData& sessionDataOf(const webframework::Page& page);

// Who asks: the requester of the request the calling thread serves, as its login made it, from
// the face `source` ("page", "api"). Outside a request (a test calling page code) it is the
// settings login, which holds every right.
labmodel::Requester requesterOfRequest(const char* source);

} // namespace webserver
