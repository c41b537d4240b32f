// Splitting config_tbl.devicedata into items, and the availability flags read from them.
#include "labfile/DeviceData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using labfile::slotAvailable;
using labfile::splitDeviceData;

namespace {

using Items = std::vector<std::string>;

// "1" or "0" per slot, slot 1 first.
std::string availability(const std::string& text)
{
    // The text is split once and the slots are looked up in the items. Names and flags alternate,
    // so slot n has its flag at item 2n counted from 1: item 4 for slot 2, item 16 for slot 8.
    const auto items = splitDeviceData(text);
    std::string flags;
    for (int slot = 1; slot <= labfile::kSlotCount; ++slot)
        flags += slotAvailable(items, slot) ? '1' : '0';
    return flags;
}

} // namespace

TEST(DeviceDataSplit, Items)
{
    // Blanks next to a colon belong to the same separator, so "a \t: \t1" gives two items, while
    // two colons have an empty item between them. A colon as the very last character adds an empty
    // item; followed by a blank it does not. Quotes matter just at an item's beginning.
    const struct {
        const char* what;
        std::string text;
        Items items;
    } cases[] = {
        { "colon-separated", "a:1:b:0", { "a", "1", "b", "0" } },
        { "leading blanks and controls skipped", " \t\r\n a:1", { "a", "1" } },
        { "a blank splits like a colon", "Kinetra 1:1", { "Kinetra", "1", "1" } },
        { "blanks around a colon", "a \t: \t1", { "a", "1" } },
        { "control characters split",
            std::string("a\x01"
                        "b\x1f"
                        "c"),
            { "a", "b", "c" } },
        { "quoted item keeps its blank", "\"Kinetra 1\":1", { "Kinetra 1", "1" } },
        { "doubled quotes stand for one", "\"say \"\"hi\"\"\":1", { "say \"hi\"", "1" } },
        { "a quote inside an unquoted item is ordinary", "a\"b:1", { "a\"b", "1" } },
        { "text after a closing quote starts the next item", "\"a\"b:1", { "a", "b", "1" } },
        { "empty quoted item", "\"\":1", { "", "1" } },
        { "unclosed quote runs to the end", "a:\"Kinetra 1:1", { "a", "Kinetra 1:1" } },
        { "unclosed quote after a doubled one", "\"a\"\"b", { "a\"b" } },
        { "two colons enclose an empty item", "a::b:1", { "a", "", "b", "1" } },
        { "leading colon gives an empty first item", ":1", { "", "1" } },
        { "trailing colon adds an empty item", "a:1:", { "a", "1", "" } },
        { "two trailing colons", "a::", { "a", "", "" } },
        { "a colon followed by blanks is not the last character", "a:1: ", { "a", "1" } },
        { "trailing blanks add nothing", "a:1   ", { "a", "1" } },
        { "only blanks", "   \t ", {} },
        { "empty", "", {} },
        { "bytes 128 to 255 are ordinary", "\x80\xa0\xff:1", { "\x80\xa0\xff", "1" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitDeviceData(c.text), c.items) << c.what;
}

TEST(DeviceDataSplit, ThousandsOfItems)
{
    // Each round adds a quoted name and a flag, so the 5000 rounds give 10000 items. The flag is 0
    // for every third i, beginning with 0.
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "\"Kinetra " + std::to_string(i) + "\":" + (i % 3 ? "1" : "0") + ":";
    const auto items = splitDeviceData(text);
    ASSERT_EQ(items.size(), 10001u); // with the trailing colon's empty item
    // The name of round i is at index 2i, so 9998 is round 4999, the last one.
    EXPECT_EQ(items[9998], "Kinetra 4999");
    // Slots 1 to 8 are the rounds 0 to 7; rounds 0, 3 and 6 divide by three, so slots 1, 4 and 7
    // are off.
    EXPECT_EQ(availability(text), "01101101");
}

TEST(DeviceDataFlags, Availability)
{
    // A slot is unavailable when its flag is missing, empty or exactly "0"; other text, "00"
    // included, counts as available. With the unquoted name "Kinetra 2" the items move by one:
    // slot 2 then finds "2" as its flag, slot 3 finds "n3", and so on, so a real 0 is read for no
    // slot.
    const struct {
        const char* what;
        std::string text;
        const char* flags;
    } cases[] = {
        { "items 4 and 12 are 0", "n1:1:n2:0:n3:1:n4:1:n5:1:n6:0:n7:1:n8:1", "10111011" },
        { "a name with a blank shifts every later flag", "n1:1:Kinetra 2:0:n3:1:n4:1:n5:1:n6:0:n7:1:n8:1", "11111111" },
        { "the same name quoted", "n1:1:\"Kinetra 2\":0:n3:1:n4:1:n5:1:n6:0:n7:1:n8:1", "10111011" },
        { "a name followed by two colons", "n1::n2:1:n3:1:n4:1:n5:1:n6:1:n7:1:n8:1", "01111111" },
        { "a flag of two zeros, or a word, is available", "n1:00:n2:yes:n3:0:n4:1:n5:1:n6:1:n7:1:n8:1", "11011111" },
        { "an empty quoted flag is not", "n1:\"\":n2:1:n3:1:n4:1:n5:1:n6:1:n7:1:n8:1", "01111111" },
        { "missing flags are not available", "n1:1:n2:1:n3", "11000000" },
        { "a trailing colon's empty flag", "n1:1:n2:1:n3:1:n4:1:n5:1:n6:1:n7:1:n8:", "11111110" },
        { "only blanks", "   ", "00000000" },
        { "items after the sixteenth are not read", "n1:0:n2:0:n3:0:n4:0:n5:0:n6:0:n7:0:n8:0:n9:1:n10:1", "00000000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(availability(c.text), c.flags) << c.what;
}
