// A slot as the API and the event stream give it: the poller's snapshot of the slot, rendered
// and nothing decided (labmodel decides the state, the values and the allowed requests, and
// which of those the reader's role may ask for).
#pragma once

#include "labmodel/Rights.h"
#include "poller/LabPoller.h"

#include <string>

namespace json {
class Writer;
}

namespace webserver {

// The slot's entry of the API and the stream, for a reader of the role: its actions are the
// requests that role may ask for (labmodel::actionsFor). textLimit bounds each of the lab's
// texts (in characters of its code page; a longer one is cut and ends in "..."): the stream's
// entries stay small whatever a row holds.
std::string slotJson(const poller::SlotSnapshot& slot, labmodel::Role role, std::size_t textLimit = std::string::npos);
// The lab as a whole: when it was last read, why the last read failed (null when it did not),
// and why the server's own database is unavailable (null while it is there).
void writeReadState(json::Writer& json, const poller::Snapshot& snapshot, const std::string& stateFailure);
// How the server's regional settings write dates and times, as the device pages show them
// ("%x %X"), and the offset of its local time now: a page that writes times itself writes them
// the same way.
void writeRegional(json::Writer& json);
// The snapshot as the stream's first event and as the answer to GET devices, for a reader of
// the role.
std::string snapshotJson(const poller::Snapshot& snapshot, const std::string& stateFailure, labmodel::Role role,
    std::size_t textLimit = std::string::npos);

} // namespace webserver
