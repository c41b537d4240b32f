#include "platform/FileStamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<FileStamp> regularFileStamp(const std::string& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileStamp { static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec };
}

std::optional<std::string> fileStart(const std::string& path, std::size_t bytes)
{
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0)
        return std::nullopt;
    struct stat info { };
    std::optional<std::string> text;
    if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
        std::string read(bytes, '\0');
        const ssize_t got = ::pread(file, read.data(), bytes, 0);
        if (got >= 0) {
            read.resize(static_cast<std::size_t>(got));
            text = std::move(read);
        }
    }
    ::close(file);
    return text;
}

} // namespace platform
