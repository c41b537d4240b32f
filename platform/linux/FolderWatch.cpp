// inotify on the folder, read on a thread of the watch's own that also waits on an eventfd for
// the end. The folder's own removal or move ends the watch; a full event queue counts as a
// change of every file.
#include "platform/FolderWatch.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

// File systems whose changes by other machines inotify never hears of.
bool networkFileSystem(const std::string& folder)
{
    struct statfs info { };
    // A file system that cannot be queried counts as local, so the watch is still attempted.
    if (::statfs(folder.c_str(), &info) != 0)
        return false;
    // f_type is signed; where long has 32 bits, a value such as 0xFF534D42 would not fit without
    // the cast.
    switch (static_cast<unsigned long>(info.f_type)) {
    case 0x6969: // NFS
    case 0xFF534D42: // CIFS
    case 0xFE534D42: // SMB2
    case 0x517B: // SMB
    case 0x65735546: // FUSE (sshfs and the like)
    case 0x564c: // NCP
    case 0x01021997: // 9P
        return true;
    default:
        return false;
    }
}

std::string systemText(int error)
{
    return std::strerror(error);
}

// The callbacks in events_ run on the watch's own thread, so they must be ready for that from the
// moment the constructor starts it. They must not destroy the watch, because the destructor joins
// that very thread.
class InotifyWatch final : public FolderWatch {
public:
    InotifyWatch(const std::string& folder, const std::vector<std::string>& names, Events events)
        : folder_(folder)
        , names_(names)
        , events_(std::move(events))
    {
        struct stat info { };
        if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw WatchUnavailable("there is no folder " + folder);
        // Device and inode identify the folder itself; current() compares them later with whatever
        // the path then names.
        device_ = info.st_dev;
        inode_ = info.st_ino;
        if (networkFileSystem(folder))
            throw WatchUnavailable(folder + " is on a network drive, whose changes by other machines are not told");
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0)
            throw WatchUnavailable("inotify: " + systemText(errno)
                + (errno == EMFILE ? " (the limit of inotify instances, fs.inotify.max_user_instances, is reached)" : ""));
        // The move events matter as much as the writes: a program that saves by renaming a
        // temporary file over the old one shows up as IN_MOVED_TO.
        const int watch = ::inotify_add_watch(inotify_, folder.c_str(),
            IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF
                | IN_ONLYDIR);
        if (watch < 0) {
            // Saved first, since close may change errno. The descriptors are closed by hand here
            // because the destructor does not run for an object whose constructor throws.
            const int error = errno;
            ::close(inotify_);
            throw WatchUnavailable("inotify on " + folder + ": " + systemText(error)
                + (error == ENOSPC ? " (the limit of inotify watches, fs.inotify.max_user_watches, is reached)" : ""));
        }
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stop_ < 0) {
            const int error = errno;
            ::close(inotify_);
            throw WatchUnavailable("eventfd: " + systemText(error));
        }
        // Started last, as run() uses both descriptors and the fields set above.
        thread_ = std::thread([this] { run(); });
    }

    ~InotifyWatch() override
    {
        // Adding to the eventfd's counter makes it readable and wakes the poll in run(). The join
        // must come before the closes, or the thread could still be using the descriptors.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(stop_);
        ::close(inotify_);
    }

    // inotify follows the inode, not the path: when the folder is renamed and a new one made in
    // its place, the path names a folder this watch does not see, and the answer is false.
    bool current() const override
    {
        struct stat info { };
        return ::stat(folder_.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == device_
            && info.st_ino == inode_;
    }

private:
    // Compares exactly, case included, with the bare file name that inotify reports. With no names
    // given, only a queue overflow counts as a change.
    bool named(const char* name) const
    {
        for (const std::string& wanted : names_) {
            if (wanted == name)
                return true;
        }
        return false;
    }

    void run()
    {
        // The events are read in place through a cast, hence the alignment. A read fails if the
        // buffer cannot hold the next event, and 16 KiB leaves ample room for the longest name.
        alignas(inotify_event) char buffer[16 * 1024];
        pollfd waits[2] = { { inotify_, POLLIN, 0 }, { stop_, POLLIN, 0 } };
        for (;;) {
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                events_.ended("waiting for inotify: " + systemText(errno));
                return;
            }
            // The end goes first: changes that are still queued are no longer reported.
            if (waits[1].revents != 0)
                return;
            bool changed = false;
            std::string ended;
            // Reads until the queue is empty (EAGAIN) and only then reports, so a burst of twenty
            // writes read in one go leads to a single changed().
            for (;;) {
                const ssize_t got = ::read(inotify_, buffer, sizeof buffer);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    if (errno != EAGAIN)
                        ended = "reading inotify: " + systemText(errno);
                    break;
                }
                // Events vary in length, and len includes the padding after the name: a 16-byte
                // header with a len of 16 moves on by 32 bytes.
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_Q_OVERFLOW)
                        changed = true;
                    else if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
                        ended = "the folder " + folder_ + " was moved away or removed";
                    else if (event->len > 0 && named(event->name))
                        changed = true;
                }
            }
            // A change found in the same round as the end is reported before it.
            if (changed)
                events_.changed();
            if (!ended.empty()) {
                events_.ended(ended);
                // Nothing more comes: wait for the end.
                pollfd stop { stop_, POLLIN, 0 };
                while (::poll(&stop, 1, -1) < 0 && errno == EINTR) { }
                return;
            }
        }
    }

    const std::string folder_;
    const std::vector<std::string> names_;
    const Events events_;
    dev_t device_ {};
    ino_t inode_ {};
    int inotify_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

} // namespace

std::unique_ptr<FolderWatch> watchFolder(
    const std::string& folder, const std::vector<std::string>& names, FolderWatch::Events events)
{
    return std::make_unique<InotifyWatch>(folder, names, std::move(events));
}

} // namespace platform
