// What a file at a path is, in one look: enough to tell it from another file put in its place
// (deleted and made again, renamed over it) or from itself before a write.
#pragma once

#include <cstddef>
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
// The first bytes of the regular file at path (fewer when it is shorter), read without a lock
// and sharing everything: the file's owner may write, rename or delete it meanwhile. Empty
// when there is no such file or it cannot be read.
std::optional<std::string> fileStart(const std::string& path, std::size_t bytes);
// Whether another process holds a write (exclusive) lock on any byte of the range of the file
// at path, looked at without waiting and without reading the file (fcntl's F_GETLK; on Windows
// a shared lock tried and given back at once). False when there is no file or it cannot tell.
bool rangeWriteLocked(const std::string& path, std::uint64_t offset, std::uint64_t length);

} // namespace platform
