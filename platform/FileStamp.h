// What a file at a path is, in one look: enough to tell it from another file put in its place
// (deleted and made again, renamed over it) or from itself before a write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct FileStamp {
    std::uint64_t device = 0; // the file system
    std::uint64_t file = 0; // the file within it (its inode); never reused while the file is open
    std::int64_t size = 0; // bytes
    std::int64_t modifiedNs = 0; // last write, ns since the epoch
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the regular file at path (links followed); empty when there is none.
std::optional<FileStamp> regularFileStamp(const std::string& path);

} // namespace platform
