// PellidorSettings' part for the trail: its key shown by show, and `trail verify` and
// `trail export`, on the server's own state database (history/TrailChain.h).
#pragma once

#include "tools/settings/SettingsCommands.h"

#include <ostream>
#include <string>
#include <vector>

namespace settingstool {

// The trail key's lines of show: its public key and fingerprint, or that there is none yet.
void showTrailKey(std::ostream& out);

// `trail verify [--head SEQ:HASH]`: 0 the trail is whole (and holds the head unchanged), 1 it
// is broken (the first entry changed, removed, reordered or cut off is named), 2 it cannot be
// read. `trail export [--from T] [--to T] FILE`: the entries as JSON Lines, the export then
// recorded in the trail; 0 written, 1 failed.
int trailCommand(const std::vector<std::string>& arguments, Console& console);

} // namespace settingstool
