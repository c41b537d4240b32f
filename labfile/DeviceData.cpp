/*
 * Turns one delimited text into a list of items and reads a slot's availability flag out of that
 * list. splitDeviceData makes one pass with a position that only moves forward. slotAvailable
 * finds flags by position alone, so the list has to keep its empty items: dropping one would shift
 * the later flags to other slots.
 */
#include "labfile/DeviceData.h"

namespace labfile {

namespace {

// Codes 1 to 32: blanks and control characters. Compared unsigned, so that bytes 128 to 255
// count as ordinary characters.
bool isSeparatorBlank(char c)
{
    const auto code = static_cast<unsigned char>(c);
    return code >= 1 && code <= 32;
}

constexpr char kDelimiter = ':';
constexpr char kQuote = '"';

} // namespace

std::vector<std::string> splitDeviceData(const std::string& text)
{
    std::vector<std::string> items;
    const std::size_t end = text.size();
    std::size_t pos = 0;
    while (pos < end && isSeparatorBlank(text[pos]))
        ++pos;

    // Blanks are already skipped here, so an unquoted item is empty just when pos stands on a
    // colon, which is consumed below and keeps the loop moving: 1::0 gives 1, an empty item and 0.
    while (pos < end) {
        std::string item;
        if (text[pos] == kQuote) {
            ++pos;
            while (pos < end) {
                if (text[pos] == kQuote) {
                    if (pos + 1 < end && text[pos + 1] == kQuote) {
                        item += kQuote;
                        pos += 2;
                        continue;
                    }
                    ++pos; // the closing quote
                    break;
                }
                item += text[pos++];
            }
        } else {
            const std::size_t start = pos;
            while (pos < end && text[pos] != kDelimiter && !isSeparatorBlank(text[pos]))
                ++pos;
            item.assign(text, start, pos - start);
        }
        items.push_back(std::move(item));

        while (pos < end && isSeparatorBlank(text[pos]))
            ++pos;
        if (pos < end && text[pos] == kDelimiter) {
            // Checked before the colon is passed, because the loop then ends without adding the
            // last empty item.
            if (pos + 1 == end)
                items.emplace_back();
            ++pos;
            while (pos < end && isSeparatorBlank(text[pos]))
                ++pos;
        }
    }
    return items;
}

bool slotAvailable(const std::vector<std::string>& items, int slot)
{
    const std::size_t flag = static_cast<std::size_t>(2 * slot); // counted from 1
    if (slot < 1 || slot > kSlotCount || items.size() < flag)
        return false;
    // The flag of slot 3 is item 6, at index 5; the size check above keeps the index in range.
    const std::string& text = items[flag - 1];
    return !text.empty() && text != "0";
}

} // namespace labfile
