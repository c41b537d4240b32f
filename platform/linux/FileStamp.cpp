#include "platform/FileStamp.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<FileStamp> regularFileStamp(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    // The time is in nanoseconds: 2 s and 5 ns become 2000000005.
    return FileStamp { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec };
}

namespace {

// The files whose first bytes or locks were looked at, each kept open on one descriptor until
// another file is found at its path: closing a descriptor drops every POSIX lock this process
// holds on the file, those of its own SQLite connections included, which would let another
// process write under them.
class OpenFiles {
public:
    // Calls use with a descriptor of the regular file now at path; false when there is none.
    template <typename Use> bool with(const std::string& path, Use&& use)
    {
        struct stat info { };
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return false;
        std::lock_guard lock(mutex_);
        Open& open = files_[path];
        if (open.descriptor < 0 || open.device != info.st_dev || open.inode != info.st_ino) {
            const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
            if (descriptor < 0)
                return false;
            // The file that was at the path is another one now (replaced or deleted): what
            // this process held of it no longer guards the database at the path.
            if (open.descriptor >= 0)
                ::close(open.descriptor);
            open = { descriptor, info.st_dev, info.st_ino };
        }
        return use(open.descriptor);
    }

private:
    struct Open {
        int descriptor = -1;
        dev_t device {};
        ino_t inode {};
    };
    std::mutex mutex_;
    std::map<std::string, Open> files_;
};

OpenFiles& openFiles()
{
    static OpenFiles* files = new OpenFiles; // never closed: see above
    return *files;
}

} // namespace

std::optional<std::string> fileStart(const std::string& path, std::size_t bytes)
{
    std::optional<std::string> text;
    openFiles().with(path, [&](int descriptor) {
        std::string read(bytes, '\0');
        const ssize_t got = ::pread(descriptor, read.data(), bytes, 0);
        if (got < 0)
            return false;
        read.resize(static_cast<std::size_t>(got));
        text = std::move(read);
        return true;
    });
    return text;
}

bool rangeWriteLocked(const std::string& path, std::uint64_t offset, std::uint64_t length)
{
    return openFiles().with(path, [&](int descriptor) {
        struct flock lock { };
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = static_cast<off_t>(offset);
        lock.l_len = static_cast<off_t>(length);
        return ::fcntl(descriptor, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK;
    });
}

} // namespace platform
