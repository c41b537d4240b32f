// File system paths from the UTF-8 texts that the programs keep their paths in. On Windows the
// C++ library reads a narrow path byte by byte, not as UTF-8 (the C library's open and the
// system's own narrow calls do read UTF-8 there), so a folder named "Labor Müller" would be
// made or looked for under another name: every path handed to std::filesystem goes through
// here. On Linux both are the same bytes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

inline std::filesystem::path utf8Path(std::string_view text)
{
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

inline std::string utf8Text(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace platform
