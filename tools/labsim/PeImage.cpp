#include "tools/labsim/PeImage.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

namespace labsim {

namespace {

// Little-endian bytes, as every field of a PE file is stored.
class Writer {
public:
    void u8(unsigned value) { bytes_ += static_cast<char>(value & 0xFF); }
    void u16(unsigned value)
    {
        u8(value);
        u8(value >> 8);
    }
    void u32(std::uint32_t value)
    {
        u16(value & 0xFFFF);
        u16(value >> 16);
    }
    void text(std::string_view text) { bytes_ += text; }
    void zeros(std::size_t count) { bytes_.append(count, '\0'); }
    void padTo(std::size_t alignment) { zeros((alignment - bytes_.size() % alignment) % alignment); }
    // UTF-16LE with a terminating zero; our keys and values are ASCII.
    void wide(std::string_view text)
    {
        for (unsigned char c : text)
            u16(c);
        u16(0);
    }
    void put32At(std::size_t offset, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes_[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }

    std::size_t size() const { return bytes_.size(); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kTextRva = 0x1000;
constexpr std::uint32_t kResourceRva = 0x2000;
constexpr std::uint32_t kPeOffset = 0x80;

std::uint32_t alignUp(std::uint32_t value, std::uint32_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// One block of VS_VERSIONINFO. Its length leaves out the padding after it; a parent pads
// before each child so that every block starts on a 32-bit boundary.
std::string versionBlock(std::string_view key, unsigned type, const std::string& value, unsigned valueLength,
    const std::vector<std::string>& children = {})
{
    Writer w;
    w.u16(0); // length, set below
    w.u16(valueLength); // bytes for binary values, UTF-16 units for text
    w.u16(type); // 0 binary, 1 text
    w.wide(key);
    w.padTo(4);
    w.text(value);
    for (const std::string& child : children) {
        w.padTo(4);
        w.text(child);
    }
    std::string bytes = w.bytes();
    bytes[0] = static_cast<char>(bytes.size() & 0xFF);
    bytes[1] = static_cast<char>(bytes.size() >> 8);
    return bytes;
}

std::string stringEntry(std::string_view key, std::string_view value)
{
    Writer text;
    text.wide(value);
    return versionBlock(key, 1, text.bytes(), static_cast<unsigned>(value.size() + 1));
}

// "a.b.c.d" as the four 16-bit parts of VS_FIXEDFILEINFO; what does not read as a number is 0.
std::vector<std::uint32_t> versionParts(const std::string& version)
{
    std::vector<std::uint32_t> parts(4, 0);
    std::size_t part = 0;
    bool inNumber = true;
    for (char c : version) {
        if (c == '.') {
            if (++part == parts.size())
                break;
            inNumber = true;
        } else if (inNumber && c >= '0' && c <= '9') {
            parts[part] = std::min<std::uint32_t>(parts[part] * 10 + (c - '0'), 0xFFFF);
        } else {
            inNumber = false; // "2 beta": the number ends at the first other character
        }
    }
    return parts;
}

std::string versionInfo(const std::string& fileVersion)
{
    const auto parts = versionParts(fileVersion);
    Writer fixed; // VS_FIXEDFILEINFO
    fixed.u32(0xFEEF04BD); // signature
    fixed.u32(0x00010000); // structure version
    for (int twice = 0; twice < 2; ++twice) { // file version, then product version
        fixed.u32(parts[0] << 16 | parts[1]);
        fixed.u32(parts[2] << 16 | parts[3]);
    }
    fixed.u32(0x3F); // flags mask
    fixed.u32(0); // flags
    fixed.u32(0x00040004); // VOS_NT_WINDOWS32
    fixed.u32(1); // VFT_APP
    fixed.u32(0); // subtype
    fixed.u32(0); // date, high
    fixed.u32(0); // date, low

    const std::string table = versionBlock("040904B0", 1, "", 0,
        { stringEntry("CompanyName", "Quorvel"), stringEntry("FileDescription", "Quorvel Lab Professional"),
            stringEntry("FileVersion", fileVersion), stringEntry("InternalName", "Tessaran"),
            stringEntry("OriginalFilename", "Tessaran.exe"), stringEntry("ProductName", "Quorvel Lab Professional"),
            stringEntry("ProductVersion", fileVersion) });
    Writer translation; // U.S. English, Unicode: the table name above
    translation.u16(0x0409);
    translation.u16(0x04B0);
    return versionBlock("VS_VERSION_INFO", 0, fixed.bytes(), static_cast<unsigned>(fixed.size()),
        { versionBlock("StringFileInfo", 1, "", 0, { table }),
            versionBlock("VarFileInfo", 1, "", 0, { versionBlock("Translation", 0, translation.bytes(), 4) }) });
}

// The .rsrc section: type RT_VERSION, name 1, language U.S. English, then the data.
std::string resourceSection(const std::string& fileVersion)
{
    constexpr std::uint32_t kSubdirectory = 0x80000000u;
    auto directory = [](Writer& w, std::uint32_t id, std::uint32_t target) {
        w.zeros(12); // characteristics, time stamp, version
        w.u16(0); // named entries
        w.u16(1); // id entries
        w.u32(id);
        w.u32(target);
    };
    Writer w;
    directory(w, 16, kSubdirectory | 0x18); // RT_VERSION
    directory(w, 1, kSubdirectory | 0x30);
    directory(w, 0x0409, 0x48);
    const std::string info = versionInfo(fileVersion);
    w.u32(kResourceRva + 0x58); // data entry: address of the data
    w.u32(static_cast<std::uint32_t>(info.size()));
    w.u32(0); // code page
    w.u32(0); // reserved
    w.text(info);
    return w.bytes();
}

// The optional header's checksum: 16-bit one's-complement-style sum of the file plus its length.
std::uint32_t peChecksum(const std::string& file, std::size_t checksumOffset)
{
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i + 1 < file.size(); i += 2) {
        if (i == checksumOffset || i == checksumOffset + 2)
            continue;
        sum += static_cast<unsigned char>(file[i]) | static_cast<unsigned char>(file[i + 1]) << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint32_t>(sum + file.size());
}

} // namespace

std::string makeVersionedPe(const std::string& fileVersion)
{
    const std::string code = "\x31\xC0\xC3"; // xor eax, eax; ret: the program ends with 0
    const std::string resources = resourceSection(fileVersion);
    const std::uint32_t textRaw = alignUp(static_cast<std::uint32_t>(code.size()), kFileAlignment);
    const std::uint32_t resourceRaw = alignUp(static_cast<std::uint32_t>(resources.size()), kFileAlignment);
    const std::uint32_t headersSize = kFileAlignment;
    const std::uint32_t imageSize
        = kResourceRva + alignUp(static_cast<std::uint32_t>(resources.size()), kSectionAlignment);

    Writer w;
    // DOS header and the customary stub that prints why the program does not run under DOS.
    w.text("MZ");
    w.u16(0x90); // bytes on the last page
    w.u16(3); // pages
    w.u16(0); // relocations
    w.u16(4); // header paragraphs
    w.u16(0); // minimum extra paragraphs
    w.u16(0xFFFF); // maximum extra paragraphs
    w.u16(0); // ss
    w.u16(0xB8); // sp
    w.u16(0); // checksum
    w.u16(0); // ip
    w.u16(0); // cs
    w.u16(0x40); // relocation table
    w.u16(0); // overlay
    w.zeros(0x3C - w.size());
    w.u32(kPeOffset);
    w.text(std::string_view("\x0E\x1F\xBA\x0E\x00\xB4\x09\xCD\x21\xB8\x01\x4C\xCD\x21", 14)); // print, exit
    w.text("This program cannot be run in DOS mode.\r\r\n$");
    w.zeros(kPeOffset - w.size());

    w.text(std::string_view("PE\0\0", 4));
    // COFF header
    w.u16(0x14C); // i386
    w.u16(2); // sections
    w.u32(0); // time stamp: 0 keeps the file the same from run to run
    w.u32(0); // symbol table
    w.u32(0); // symbols
    w.u16(224); // optional header size
    w.u16(0x0103); // relocations stripped, executable, 32-bit

    // Optional header (PE32)
    w.u16(0x10B);
    w.u8(6); // linker version
    w.u8(0);
    w.u32(textRaw); // size of code
    w.u32(resourceRaw); // size of initialized data
    w.u32(0); // size of uninitialized data
    w.u32(kTextRva); // entry point
    w.u32(kTextRva); // base of code
    w.u32(kResourceRva); // base of data
    w.u32(0x400000); // image base
    w.u32(kSectionAlignment);
    w.u32(kFileAlignment);
    w.u16(4); // operating system version
    w.u16(0);
    w.u16(1); // image version
    w.u16(0);
    w.u16(4); // subsystem version
    w.u16(0);
    w.u32(0); // Win32 version value
    w.u32(imageSize);
    w.u32(headersSize);
    const std::size_t checksumOffset = w.size();
    w.u32(0); // checksum, set at the end
    w.u16(2); // Windows GUI subsystem
    w.u16(0); // DLL characteristics
    w.u32(0x100000); // stack reserve
    w.u32(0x1000); // stack commit
    w.u32(0x100000); // heap reserve
    w.u32(0x1000); // heap commit
    w.u32(0); // loader flags
    w.u32(16); // data directories
    for (int i = 0; i < 16; ++i) {
        const bool resourceDirectory = i == 2;
        w.u32(resourceDirectory ? kResourceRva : 0);
        w.u32(resourceDirectory ? static_cast<std::uint32_t>(resources.size()) : 0);
    }

    auto section = [&w](std::string_view name, std::uint32_t virtualSize, std::uint32_t rva, std::uint32_t rawSize,
                       std::uint32_t rawPointer, std::uint32_t characteristics) {
        w.text(name);
        w.zeros(8 - name.size());
        w.u32(virtualSize);
        w.u32(rva);
        w.u32(rawSize);
        w.u32(rawPointer);
        w.u32(0); // relocations
        w.u32(0); // line numbers
        w.u16(0);
        w.u16(0);
        w.u32(characteristics);
    };
    section(".text", static_cast<std::uint32_t>(code.size()), kTextRva, textRaw, headersSize, 0x60000020);
    section(".rsrc", static_cast<std::uint32_t>(resources.size()), kResourceRva, resourceRaw, headersSize + textRaw,
        0x40000040);
    w.padTo(kFileAlignment);

    w.text(code);
    w.padTo(kFileAlignment);
    w.text(resources);
    w.padTo(kFileAlignment);

    w.put32At(checksumOffset, peChecksum(w.bytes(), checksumOffset));
    return w.bytes();
}

} // namespace labsim
