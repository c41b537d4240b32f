// The version text of a program file, where the configuration tool's version checks read it:
// the "FileVersion" string of a Windows program's VS_VERSIONINFO resource, or, for our own
// Linux programs, the version note that every program linking this library carries.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// A file that cannot be read, is neither a PE nor an ELF file, is damaged, or carries no
// version resource (or note).
class FileVersionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The "FileVersion" text of the file at path. A version resource without that string gives
// the empty text; a file without a version resource throws FileVersionError.
std::string readFileVersion(const std::string& path);

// The same for file contents already in memory; every offset inside is bounds-checked, so
// any bytes at all give a version text or a FileVersionError.
std::string fileVersionOf(std::string_view image);

// The project version that the build embedded in this program: its version note on Linux,
// its version resource on Windows.
std::string embeddedVersion();

// ELF note that carries the version: section name, note owner and note type.
inline constexpr const char* kVersionNoteSection = ".note.pellidor.version";
inline constexpr const char* kVersionNoteOwner = "Pellidor";
inline constexpr unsigned kVersionNoteType = 1;

} // namespace platform
