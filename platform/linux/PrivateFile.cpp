/*
 * Creates a file for its owner's eyes only and reads such a file back whole. createPrivateFile
 * never overwrites, and it removes a file it could not finish, so a later attempt does not find a
 * partial one. Failures go through fail(), which reads errno; cleanup before it must therefore
 * save and restore errno.
 */
#include "platform/PrivateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path)
{
    throw PrivateFileError("cannot " + what + " " + path + ": " + std::strerror(errno));
}

} // namespace

bool createPrivateFile(const std::string& path, std::string_view bytes)
{
    // O_EXCL joins the test and the creation in one step: of two processes racing for the path,
    // only one gets true. The mode applies from the start, with no moment of wider access.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        fail("make", path);
    }
    std::size_t written = 0;
    // A write may take only part: of 5000 bytes, 4096 go first, then the other 904.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            errno = error;
            fail("write", path);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = error;
        fail("write", path);
    }
    ::close(fd);
    return true;
}

std::optional<std::string> readPrivateFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file gives nullopt, an empty one an empty string.
        if (errno == ENOENT)
            return std::nullopt;
        fail("read", path);
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            fail("read", path);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

} // namespace platform
