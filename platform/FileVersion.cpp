/*
 * Finds the version text of an executable image by picking the format from its first bytes and
 * walking that format's own tables. readFileVersion loads the whole file, hands it to
 * fileVersionOf and puts the path in front of any FileVersionError. A Windows image goes from the
 * PE headers to the section table, through the resource directory, to the nested version blocks.
 * An ELF image goes from the section headers to a named note section. Header fields are read
 * through Bytes, so a bad offset ends as a FileVersionError, and the string views passed along
 * point into the caller's image.
 */
#include "platform/FileVersion.h"

#include "platform/CodePage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace platform {

namespace {

// Bounds-checked little- or big-endian reads from a byte range; every failure is the
// caller's "damaged" error.
class Bytes {
public:
    // Keeps only a view and a pointer, so the data and the text of what must outlive the object.
    Bytes(std::string_view data, bool bigEndian, const char* what)
        : data_(data)
        , bigEndian_(bigEndian)
        , what_(what)
    {
    }

    std::size_t size() const { return data_.size(); }

    void require(std::size_t offset, std::size_t count) const
    {
        // Subtracting after the first test avoids offset + count, which could wrap for a huge
        // offset and pass as a small sum.
        if (offset > data_.size() || count > data_.size() - offset)
            throw FileVersionError(std::string("damaged ") + what_);
    }

    std::uint64_t read(std::size_t offset, std::size_t width) const
    {
        require(offset, width);
        std::uint64_t value = 0;
        // Takes the most significant byte first. Bytes 34 12 give 0x1234 in little-endian order
        // (index 1, then 0) and 0x3412 in big-endian. A width above 8 would shift the leading
        // bytes out.
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t at = bigEndian_ ? i : width - 1 - i;
            value = (value << 8) | static_cast<unsigned char>(data_[offset + at]);
        }
        return value;
    }
    std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(read(offset, 2)); }
    std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(read(offset, 4)); }
    std::uint64_t u64(std::size_t offset) const { return read(offset, 8); }

    std::string_view slice(std::size_t offset, std::size_t count) const
    {
        // Needed before substr, which would silently shorten a range that runs past the end.
        require(offset, count);
        return data_.substr(offset, count);
    }

private:
    std::string_view data_;
    bool bigEndian_;
    const char* what_; // names the part in errors: "PE headers", "version resource", ...
};

std::size_t align4(std::size_t offset)
{
    // 5 becomes 8, and 8 stays 8. Near the top of the range the sum would wrap to a small offset,
    // so it sticks at SIZE_MAX, which later bounds tests refuse.
    return offset > SIZE_MAX - 3 ? SIZE_MAX : (offset + 3) & ~std::size_t(3);
}

// ---- Windows program files --------------------------------------------------------------

constexpr std::uint32_t kRtVersion = 16; // resource type of VS_VERSIONINFO
constexpr std::uint32_t kHighBit = 0x80000000u; // resource entry: name / subdirectory flag

// A UTF-16LE text that ends at a zero unit (or at end): returned as UTF-8, with the offset
// just past the terminator.
std::string utf16Text(const Bytes& bytes, std::size_t offset, std::size_t end, std::size_t* after = nullptr)
{
    std::string text;
    std::size_t at = offset;
    while (at + 2 <= end) {
        std::uint32_t unit = bytes.u16(at);
        at += 2;
        if (unit == 0) {
            if (after)
                *after = at;
            return text;
        }
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A high
        // unit without its partner is passed on alone, and the next unit is read on its own.
        if (unit >= 0xD800 && unit < 0xDC00 && at + 2 <= end) {
            const std::uint32_t low = bytes.u16(at);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        codepage::appendUtf8(text, unit);
    }
    if (!after)
        return text; // a value may run to the end of its block
    throw FileVersionError("damaged version resource"); // a key must end inside its block
}

// One block of VS_VERSIONINFO: a length, value length, type, key, value and child blocks.
struct VersionBlock {
    // The offsets here count from the start of the whole resource, not of the block, and keep
    // valueStart <= childrenStart <= end.
    std::size_t end; // first byte after the block
    std::uint16_t valueLength;
    std::string key;
    std::size_t valueStart;
    std::size_t childrenStart;
};

VersionBlock readBlock(const Bytes& bytes, std::size_t offset, std::size_t limit)
{
    // The caller must pass offset <= limit, or limit - offset below would wrap.
    const std::uint16_t length = bytes.u16(offset);
    // Six bytes are the three header words. The lower bound also keeps forEachChild moving
    // forward, and the upper one keeps a child inside its parent.
    if (length < 6 || length > limit - offset)
        throw FileVersionError("damaged version resource");
    VersionBlock block;
    block.end = offset + length;
    block.valueLength = bytes.u16(offset + 2);
    const std::uint16_t type = bytes.u16(offset + 4);
    std::size_t afterKey = 0;
    block.key = utf16Text(bytes, offset + 6, block.end, &afterKey);
    // For the root, the key VS_VERSION_INFO starts at 6 and takes 32 bytes with its terminator, so
    // afterKey is 38 and the value starts at 40. With a value length of 52 the children start at
    // 92.
    block.valueStart = std::min(align4(afterKey), block.end);
    // Text values count UTF-16 units, binary values bytes.
    const std::size_t valueBytes = type == 1 ? std::size_t(block.valueLength) * 2 : block.valueLength;
    block.childrenStart
        = std::min(align4(block.valueStart + std::min(valueBytes, block.end - block.valueStart)), block.end);
    return block;
}

// Calls visit for each child of parent, in order; visit returns true to stop.
template <typename Visit> bool forEachChild(const Bytes& bytes, const VersionBlock& parent, Visit visit)
{
    // Fewer than six bytes left cannot hold a block header and are taken as padding.
    for (std::size_t at = parent.childrenStart; at + 6 <= parent.end;) {
        const VersionBlock child = readBlock(bytes, at, parent.end);
        if (visit(child))
            return true;
        at = align4(child.end);
    }
    return false;
}

std::string versionResourceText(std::string_view data)
{
    const Bytes bytes(data, false, "version resource");
    const VersionBlock root = readBlock(bytes, 0, data.size());
    if (root.key != "VS_VERSION_INFO")
        throw FileVersionError("damaged version resource");

    // Stays unset when no block matches, which gives the empty text rather than an error.
    std::optional<std::string> found;
    // The inner true travels up through all three levels, so the first FileVersion entry wins even
    // when several string tables are present.
    forEachChild(bytes, root, [&](const VersionBlock& info) {
        if (info.key != "StringFileInfo")
            return false;
        return forEachChild(bytes, info, [&](const VersionBlock& table) {
            return forEachChild(bytes, table, [&](const VersionBlock& entry) {
                if (entry.key != "FileVersion")
                    return false;
                // Writers disagree on whether the length counts units or bytes: the text
                // runs to its terminator inside the block either way.
                found = entry.valueLength == 0 ? std::string() : utf16Text(bytes, entry.valueStart, entry.end);
                return true;
            });
        });
    });
    return found.value_or(std::string());
}

struct PeSection {
    std::uint32_t virtualAddress;
    std::uint32_t virtualSize;
    std::uint32_t rawSize;
    std::uint32_t rawPointer;
};

// The file bytes behind an address of the loaded image, up to the end of its section's data.
std::string_view mapRva(std::string_view image, const std::vector<PeSection>& sections, std::uint32_t rva)
{
    for (const PeSection& s : sections) {
        // Either size can be the larger: raw data may be padded for the file, and a section may
        // have a zero-filled tail in memory only.
        const std::uint64_t span = std::max(s.virtualSize, s.rawSize);
        // The first test must come first, as the unsigned subtraction would wrap for an address
        // below the section.
        if (rva < s.virtualAddress || rva - s.virtualAddress >= span)
            continue;
        const std::uint64_t inSection = rva - s.virtualAddress;
        if (inSection >= s.rawSize || s.rawPointer >= image.size())
            break; // an address without file data
        // With a section at 0x3000 and raw data at 0x800, address 0x3010 maps to 0x810. The sum is
        // 64 bits wide, so two large 32-bit fields cannot wrap.
        const std::uint64_t start = s.rawPointer + inSection;
        if (start >= image.size())
            break;
        const std::uint64_t available = std::min<std::uint64_t>(s.rawSize - inSection, image.size() - start);
        return image.substr(start, available);
    }
    throw FileVersionError("damaged PE section table");
}

std::string peFileVersion(std::string_view image)
{
    const Bytes file(image, false, "PE headers");
    const std::uint32_t peOffset = file.u32(0x3C);
    // The explicit length keeps the two zero bytes in the comparison; a view made from the plain
    // literal would end at "PE".
    if (file.slice(peOffset, 4) != std::string_view("PE\0\0", 4))
        throw FileVersionError("not a Windows program file (no PE signature)");
    const std::size_t coff = std::size_t(peOffset) + 4;
    const std::uint16_t sectionCount = file.u16(coff + 2);
    const std::uint16_t optionalSize = file.u16(coff + 16);
    const std::size_t optional = coff + 20;
    // Checks the whole optional header against the file, so the fields below need testing only
    // against optionalSize.
    file.require(optional, optionalSize);

    std::size_t directories = 0;
    std::size_t countField = 0;
    switch (file.u16(optional)) {
    case 0x10B: // PE32
        countField = 92;
        directories = 96;
        break;
    case 0x20B: // PE32+
        countField = 108;
        directories = 112;
        break;
    default:
        throw FileVersionError("damaged PE headers (unknown optional header)");
    }
    if (countField + 4 > optionalSize)
        throw FileVersionError("damaged PE headers");
    const std::uint32_t directoryCount = file.u32(optional + countField);
    constexpr std::uint32_t kResourceDirectory = 2;
    // The third directory entry must fit: 96 + 24 = 120 bytes for PE32, 136 for PE32+. A shorter
    // header counts as having no resource, not as damaged.
    if (directoryCount <= kResourceDirectory || directories + (kResourceDirectory + 1) * 8 > optionalSize)
        throw FileVersionError("no version resource");
    const std::uint32_t resourceRva = file.u32(optional + directories + kResourceDirectory * 8);
    const std::uint32_t resourceSize = file.u32(optional + directories + kResourceDirectory * 8 + 4);
    if (resourceRva == 0 || resourceSize == 0)
        throw FileVersionError("no version resource");

    std::vector<PeSection> sections;
    // The section table follows the optional header at its declared size, which may differ between
    // files.
    const std::size_t table = optional + optionalSize;
    for (std::size_t i = 0; i < sectionCount; ++i) {
        const std::size_t at = table + i * 40;
        // The initializer follows the field order of PeSection, while the file stores the virtual
        // size (8) before the address (12).
        sections.push_back({ file.u32(at + 12), file.u32(at + 8), file.u32(at + 16), file.u32(at + 20) });
    }

    // Directory offsets count from the start of the resource data.
    const std::string_view resources = mapRva(image, sections, resourceRva);
    const Bytes dir(resources, false, "resource directory");
    // Scans one directory: a 16-byte header, with the counts of named and numbered entries at 12
    // and 14, then 8-byte entries. The result keeps its high bit, which tells the caller whether a
    // subdirectory follows.
    auto firstEntryWhere = [&](std::size_t directory, auto accept) -> std::optional<std::uint32_t> {
        const std::size_t count = std::size_t(dir.u16(directory + 12)) + dir.u16(directory + 14);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = directory + 16 + i * 8;
            if (accept(dir.u32(entry)))
                return dir.u32(entry + 4);
        }
        return std::nullopt;
    };

    const auto versions = firstEntryWhere(0, [](std::uint32_t id) { return id == kRtVersion; });
    if (!versions)
        throw FileVersionError("no version resource");
    // Below the type come the resource's name and its language; the first of each is the one
    // Windows' own version functions read. Three levels at most, so a looping directory ends.
    std::uint32_t target = *versions;
    // Level 1 picks the name and level 2 the language; a target still flagged after that is
    // refused.
    for (int level = 1; target & kHighBit; ++level) {
        if (level > 2)
            throw FileVersionError("damaged resource directory");
        const auto next = firstEntryWhere(target & ~kHighBit, [](std::uint32_t) { return true; });
        if (!next)
            throw FileVersionError("no version resource");
        target = *next;
    }
    // Unlike the directory offsets, this is an address in the loaded image, so it goes through
    // mapRva again.
    const std::uint32_t dataRva = dir.u32(target);
    const std::uint32_t dataSize = dir.u32(target + 4);
    const std::string_view data = mapRva(image, sections, dataRva);
    return versionResourceText(data.substr(0, std::min<std::size_t>(data.size(), dataSize)));
}

// ---- Our own ELF programs -------------------------------------------------------------

std::optional<std::string> noteText(const Bytes& file, std::size_t offset, std::size_t size, std::size_t align)
{
    // With the range known to lie in the file, the subtractions from end below cannot wrap.
    file.require(offset, size);
    const std::size_t end = offset + size;
    // The stored owner size includes the terminating zero, so it is counted and compared too.
    const std::size_t ownerSize = std::strlen(kVersionNoteOwner) + 1;
    // Rounds file offsets, not offsets within the note. With align 4 and a section at 512, the
    // name starts at 524, a 9-byte owner ends at 533 and the text starts at 536.
    auto pad = [align](std::size_t n) { return n > SIZE_MAX - align ? SIZE_MAX : (n + align - 1) / align * align; };
    for (std::size_t at = offset; at + 12 <= end;) {
        const std::size_t nameSize = file.u32(at);
        const std::size_t descSize = file.u32(at + 4);
        const std::uint32_t type = file.u32(at + 8);
        const std::size_t name = at + 12;
        // A note that does not fit ends the walk without an error, so the caller can go on to
        // another section.
        if (nameSize > end - name)
            break;
        const std::size_t desc = pad(name + nameSize);
        if (desc > end || descSize > end - desc)
            break;
        if (type == kVersionNoteType && nameSize == ownerSize
            && file.slice(name, nameSize) == std::string_view(kVersionNoteOwner, ownerSize)) {
            const std::string_view text = file.slice(desc, descSize);
            // Without a zero byte, find gives npos and the whole description is kept.
            return std::string(text.substr(0, text.find('\0')));
        }
        at = pad(desc + descSize);
    }
    return std::nullopt;
}

std::string elfFileVersion(std::string_view image)
{
    // The identification bytes take 16 bytes; image[4] and image[5] below are read directly and
    // rely on this test.
    if (image.size() < 16)
        throw FileVersionError("damaged ELF headers");
    const unsigned char elfClass = static_cast<unsigned char>(image[4]);
    const unsigned char encoding = static_cast<unsigned char>(image[5]);
    if ((elfClass != 1 && elfClass != 2) || (encoding != 1 && encoding != 2))
        throw FileVersionError("damaged ELF headers");
    const bool is64 = elfClass == 2;
    // Byte order comes from the file, not from the machine running this code.
    const Bytes file(image, encoding == 2, "ELF headers");

    const std::uint64_t sectionTable = is64 ? file.u64(0x28) : file.u32(0x20);
    const std::size_t entrySize = file.u16(is64 ? 0x3A : 0x2E);
    const std::size_t count = file.u16(is64 ? 0x3C : 0x30);
    const std::size_t namesIndex = file.u16(is64 ? 0x3E : 0x32);
    if (sectionTable == 0 || count == 0)
        throw FileVersionError("no version note");
    // Larger entries are accepted, since entrySize serves as the stride through the table.
    if (entrySize < (is64 ? 64u : 40u) || namesIndex >= count || sectionTable > image.size())
        throw FileVersionError("damaged ELF headers");

    struct Section {
        std::uint32_t name, type;
        std::uint64_t offset, size, align;
    };
    auto section = [&](std::size_t i) {
        const std::size_t at = sectionTable + i * entrySize;
        if (is64)
            return Section { file.u32(at), file.u32(at + 4), file.u64(at + 24), file.u64(at + 32), file.u64(at + 48) };
        return Section { file.u32(at), file.u32(at + 4), file.u32(at + 16), file.u32(at + 20), file.u32(at + 32) };
    };
    const Section names = section(namesIndex);
    // Makes a bad name table a FileVersionError before substr meets the offsets.
    file.require(names.offset, names.size);
    const std::string_view nameTable = image.substr(names.offset, names.size);

    constexpr std::uint32_t kShtNote = 7;
    for (std::size_t i = 0; i < count; ++i) {
        const Section s = section(i);
        if (s.name >= nameTable.size())
            continue;
        // For a name without a terminator the count is huge, and substr cuts it at the end of the
        // table.
        const std::string_view name = nameTable.substr(s.name, nameTable.find('\0', s.name) - s.name);
        if (name != kVersionNoteSection || s.type != kShtNote)
            continue;
        // Any other alignment, including 0, becomes 4, so pad never divides by zero.
        if (const auto text = noteText(file, s.offset, s.size, s.align == 8 ? 8 : 4))
            return *text;
    }
    throw FileVersionError("no version note");
}

} // namespace

std::string fileVersionOf(std::string_view image)
{
    // substr shortens its count for a tiny or empty image, which then matches neither format.
    if (image.substr(0, 2) == "MZ")
        return peFileVersion(image);
    // The literal is split because E is a hex digit and would otherwise become part of the \x
    // escape.
    if (image.substr(0, 4)
        == "\x7f"
           "ELF")
        return elfFileVersion(image);
    throw FileVersionError("not a program file with a version resource");
}

std::string readFileVersion(const std::string& path)
{
    // Text mode on Windows would translate line ends and shift the offsets.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileVersionError(path + ": cannot be read");
    const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw FileVersionError(path + ": cannot be read");
    try {
        return fileVersionOf(image);
    } catch (const FileVersionError& e) {
        throw FileVersionError(path + ": " + e.what());
    }
}

} // namespace platform
