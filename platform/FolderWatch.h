// A watch on one folder for changes to a few files in it: the system tells of a write, a new
// file, a removal or a rename under one of the names as it happens (inotify on Linux,
// ReadDirectoryChangesW on Windows), so that a reader of the files need not look again and
// again. Where the system cannot watch the folder (a network drive, the watch limit reached,
// no such folder), the start says why and the caller looks at its own pace instead.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// Why a folder cannot be watched, in words for the operator's log.
struct WatchUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class FolderWatch {
public:
    struct Events {
        // One of the files was written, made, removed or renamed, or the system lost count of
        // the changes: look at them. On the watch's own thread; many changes in a burst may
        // come as one call or as many.
        std::function<void()> changed;
        // The watch has ended by itself (the folder was removed or moved away, the system
        // failed): why. On the watch's own thread, once; nothing comes after it.
        std::function<void(const std::string& why)> ended;
    };

    virtual ~FolderWatch() = default; // ends the watch; no event comes once it returns
    // Whether the folder at the watched path is still the one watched: false once it was
    // removed, or moved away and another put in its place, which the watch does not see.
    virtual bool current() const = 0;
};

// Starts watching the folder for the files named (names inside it, without a path). Throws
// WatchUnavailable where the system cannot watch it.
std::unique_ptr<FolderWatch> watchFolder(
    const std::string& folder, const std::vector<std::string>& names, FolderWatch::Events events);

} // namespace platform
