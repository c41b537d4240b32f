// A small file of secrets that only the service may read: on Linux mode 0600 for its owner (the
// service runs as root, PellidorSettings too); on Windows a protected DACL of full control for
// the system (the service's LocalSystem account) and the administrators, nothing inherited from
// the folder.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class PrivateFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes the file with the bytes, written through to the disk; false when a file is there
// already (it is left as it is). Throws PrivateFileError when it cannot be made.
bool createPrivateFile(const std::string& path, std::string_view bytes);
// The file's bytes; nothing when there is no file. Throws PrivateFileError when it cannot be read.
std::optional<std::string> readPrivateFile(const std::string& path);

} // namespace platform
