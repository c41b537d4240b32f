// The inner format of config_tbl.devicedata, the outside application's description of the
// eight device slots: a list of items in which item 2k is the availability flag of slot k.
// The splitting rules are those of the delimited-text lists that application writes with (':'
// as delimiter, '"' as quote character), so every odd text it may hold splits the same way.
#pragma once

#include <string>
#include <vector>

namespace labfile {

inline constexpr int kSlotCount = 8;

// Splits the text into its items. Characters 1 to 32 separate items like a colon does (a
// blank survives only inside a quoted item); two colons in a row enclose an empty item; a
// colon as the very last character adds one empty item; a quoted item runs to the next quote
// that is not doubled, or to the end when none closes it. Bytes 128 to 255 are ordinary.
std::vector<std::string> splitDeviceData(const std::string& text);

// Slot 1 to 8 is available when its flag (item 2 * slot) is present and is neither "0" nor
// empty. A missing flag, from a text that holds fewer than sixteen items, means not available.
bool slotAvailable(const std::vector<std::string>& items, int slot);

} // namespace labfile
