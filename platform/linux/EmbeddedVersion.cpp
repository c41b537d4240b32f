// The version note of our own ELF programs: every program that links the platform carries it
// (the library's link options name its symbol as undefined), and readFileVersion finds it.
#include "platform/FileVersion.h"

#include <cstdint>

// The build passes the project version; a build that does not still gets a readable note.
#ifndef PELLIDOR_VERSION
#define PELLIDOR_VERSION "0.0.0"
#endif

namespace {

constexpr std::size_t padTo4(std::size_t n)
{
    return (n + 3) & ~std::size_t(3);
}

// One ELF note in its file layout: sizes and type, then owner and text, each padded to 4.
struct VersionNote {
    std::uint32_t nameSize;
    std::uint32_t descSize;
    std::uint32_t type;
    char name[padTo4(sizeof "Pellidor")];
    char desc[padTo4(sizeof PELLIDOR_VERSION)];
};

} // namespace

// Linked into every program through the platform library's link options (it names this
// symbol as undefined), so the note is there even in programs that never read versions.
// The owner and type here must match kVersionNoteOwner and kVersionNoteType.
extern "C" __attribute__((used, section(".note.pellidor.version"), aligned(4))) const VersionNote pellidor_version_note
    = { sizeof "Pellidor", sizeof PELLIDOR_VERSION, 1, "Pellidor", PELLIDOR_VERSION };

namespace platform {

std::string embeddedVersion()
{
    return pellidor_version_note.desc;
}

} // namespace platform
