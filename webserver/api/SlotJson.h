// A slot as the API and the event stream give it: the poller's snapshot of the slot, rendered
// and nothing decided (labmodel decides the state, the values and the allowed requests).
#pragma once

#include "poller/LabPoller.h"

#include <string>

namespace json {
class Writer;
}

namespace webserver {

// The slot's entry of the API and the stream.
std::string slotJson(const poller::SlotSnapshot& slot);
// The lab as a whole: when it was last read, why the last read failed (null when it did not),
// and why the server's own database is unavailable (null while it is there).
void writeReadState(json::Writer& json, const poller::Snapshot& snapshot, const std::string& stateFailure);
// The snapshot as the stream's first event and as the answer to GET devices.
std::string snapshotJson(const poller::Snapshot& snapshot, const std::string& stateFailure);

} // namespace webserver
