// The version reader against Windows program files written by labsim's PE writer, damaged
// copies of them, and our own ELF programs.
#include "platform/FileVersion.h"
#include "platform/ProgramDirectory.h"
#include "tests/support/TestSupport.h"
#include "tools/labsim/PeImage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

using platform::FileVersionError;
using platform::fileVersionOf;
using platform::readFileVersion;

namespace {

std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>(value >> (8 * i));
}

// Where the headers put things, read the way a loader would.
struct PeLayout {
    explicit PeLayout(const std::string& pe)
    {
        const std::size_t coff = le32(pe, 0x3C) + 4;
        const std::size_t optional = coff + 20;
        resourceDirectoryEntry = optional + 96 + 2 * 8;
        const std::size_t sections = optional + 224;
        resourceFileOffset = le32(pe, sections + 40 + 20); // second section: .rsrc
    }
    std::size_t resourceDirectoryEntry; // data directory 2 in the optional header
    std::size_t resourceFileOffset; // the .rsrc section's raw data
};

// A version text, or the error's text: lets a table say either outcome.
std::string outcome(const std::string& image)
{
    try {
        return fileVersionOf(image);
    } catch (const FileVersionError& e) {
        return std::string("error: ") + e.what();
    }
}

} // namespace

TEST(FileVersion, ReadsTheFileVersionThatTheWriterStored)
{
    testsupport::TempDir dir;
    for (const std::string version : { "1.0.0.0", "1.0.0.2", "1.0.0.3", "10.20.300.4000", "2.5 beta", "" }) {
        SCOPED_TRACE(version);
        const std::string path = dir.file("Tessaran.exe");
        testsupport::writeFile(path, labsim::makeVersionedPe(version));
        EXPECT_EQ(readFileVersion(path), version);
    }
}

TEST(FileVersion, WriterFillsTheFixedFileInfoAndTheHeaderFields)
{
    const std::string pe = labsim::makeVersionedPe("1.2.3.4");
    const std::size_t fixed = pe.find(std::string("\xBD\x04\xEF\xFE", 4));
    ASSERT_NE(fixed, std::string::npos);
    EXPECT_EQ(le32(pe, fixed + 8), 0x00010002u); // file version, high
    EXPECT_EQ(le32(pe, fixed + 12), 0x00030004u); // file version, low
    EXPECT_EQ(le32(pe, fixed + 16), 0x00010002u); // product version
    EXPECT_EQ(le32(pe, fixed + 20), 0x00030004u);

    EXPECT_EQ(pe.size() % 0x200, 0u); // whole file-alignment units
    EXPECT_EQ(pe.substr(le32(pe, 0x3C), 4), std::string("PE\0\0", 4));
    const PeLayout layout(pe);
    EXPECT_EQ(le32(pe, layout.resourceDirectoryEntry), 0x2000u);
    EXPECT_EQ(le32(pe, layout.resourceFileOffset + 16), 16u); // first resource type: RT_VERSION
}

TEST(FileVersion, FileWithoutAVersionResourceIsAnError)
{
    const std::string pe = labsim::makeVersionedPe("1.0.0.5");
    const PeLayout layout(pe);

    std::string noDirectory = pe;
    put32(noDirectory, layout.resourceDirectoryEntry, 0);
    put32(noDirectory, layout.resourceDirectoryEntry + 4, 0);
    EXPECT_EQ(outcome(noDirectory), "error: no version resource");

    std::string iconsOnly = pe; // resources, but of another type
    put32(iconsOnly, layout.resourceFileOffset + 16, 3);
    EXPECT_EQ(outcome(iconsOnly), "error: no version resource");

    EXPECT_EQ(outcome("plain text, not a program"), "error: not a program file with a version resource");
    EXPECT_EQ(outcome(""), "error: not a program file with a version resource");
}

TEST(FileVersion, ErrorsNameTheFile)
{
    testsupport::TempDir dir;
    const std::string missing = dir.file("Tessaran.exe");
    EXPECT_THROW(
        {
            try {
                readFileVersion(missing);
            } catch (const FileVersionError& e) {
                EXPECT_EQ(std::string(e.what()), missing + ": cannot be read");
                throw;
            }
        },
        FileVersionError);

    const std::string damaged = dir.file("damaged.exe");
    testsupport::writeFile(damaged, "MZ");
    try {
        readFileVersion(damaged);
        FAIL() << "a two-byte file has no version";
    } catch (const FileVersionError& e) {
        EXPECT_EQ(std::string(e.what()), damaged + ": damaged PE headers");
    }
}

// Every cut of the file either still holds the whole version resource or is reported as
// damaged: never a crash, a read past the end, or a wrong text.
TEST(FileVersion, TruncatedFilesGiveTheVersionOrAnError)
{
    const std::string pe = labsim::makeVersionedPe("1.0.0.7");
    std::size_t readable = 0;
    for (std::size_t length = 0; length < pe.size(); ++length) {
        const std::string result = outcome(pe.substr(0, length));
        if (result == "1.0.0.7")
            ++readable;
        else
            ASSERT_EQ(result.rfind("error: ", 0), 0u) << "length " << length << ": " << result;
    }
    EXPECT_GT(readable, 0u); // the zero padding at the end is not needed
    EXPECT_LT(readable, pe.size() / 2);
}

// Any single damaged byte: a version text or an error, and no read outside the file (the
// sanitizer builds run this too).
TEST(FileVersion, CorruptBytesNeverCrashTheReader)
{
    const std::string pe = labsim::makeVersionedPe("1.0.0.7");
    for (std::size_t at = 0; at < pe.size(); ++at) {
        for (const unsigned char value : { 0x00, 0x7F, 0xFF }) {
            std::string damaged = pe;
            damaged[at] = static_cast<char>(value);
            (void)outcome(damaged);
        }
    }
    // Lengths and offsets pointing far outside the file.
    const PeLayout layout(pe);
    std::string hugeResource = pe;
    put32(hugeResource, layout.resourceDirectoryEntry, 0x7FFFFFF0);
    EXPECT_EQ(outcome(hugeResource), "error: damaged PE section table");
    std::string loopingDirectory = pe; // the name level points back at the root
    put32(loopingDirectory, layout.resourceFileOffset + 0x18 + 20, 0x80000000u);
    EXPECT_EQ(outcome(loopingDirectory), "error: damaged resource directory");
}

TEST(FileVersion, OurProgramsCarryTheBuildVersion)
{
    const std::string version = platform::embeddedVersion();
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(readFileVersion(platform::programPath()), version);
}

// Linux only: our own programs are ELF files there; on Windows they carry a version resource,
// which the tests of PE files above cover.
#ifndef _WIN32
TEST(FileVersion, DamagedOrForeignElfFiles)
{
    const std::string self = testsupport::readFile(platform::programPath());
    ASSERT_GT(self.size(), 64u);
    // The section table sits at the end of the file: any of these cuts loses it.
    for (const std::size_t length :
        { std::size_t(4), std::size_t(16), std::size_t(40), std::size_t(63), std::size_t(64), self.size() / 2 }) {
        const std::string result = outcome(self.substr(0, length));
        EXPECT_EQ(result.rfind("error: ", 0), 0u) << "length " << length << ": " << result;
    }

    // The same program with its note's owner changed reads as a program without a note.
    std::string foreign = self;
    const std::size_t owner = foreign.find(std::string("Pellidor\0", 9));
    ASSERT_NE(owner, std::string::npos);
    bool changed = false;
    for (std::size_t at = owner; at != std::string::npos; at = foreign.find(std::string("Pellidor\0", 9), at + 1)) {
        if (le32(foreign, at - 12) == 9 && le32(foreign, at - 4) == 1) { // the note's header
            foreign[at] = 'X';
            changed = true;
        }
    }
    ASSERT_TRUE(changed);
    EXPECT_EQ(outcome(foreign), "error: no version note");
}
#endif
