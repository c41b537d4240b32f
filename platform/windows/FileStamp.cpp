// The file's volume serial number and file index stand for the device and the inode; the last
// write time is in 100 ns steps since 1601.
#include "platform/FileStamp.h"

#include "platform/windows/Text.h"

#include <windows.h>

namespace platform {

std::optional<FileStamp> regularFileStamp(const std::string& path)
{
    // Opened for its attributes only, sharing everything: the outside application may write,
    // rename or delete its file meanwhile.
    const HANDLE file = ::CreateFileW(widened(path).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info {};
    const bool read = ::GetFileInformationByHandle(file, &info) != 0;
    const bool regular = read && ::GetFileType(file) == FILE_TYPE_DISK
        && (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    ::CloseHandle(file);
    if (!regular)
        return std::nullopt;
    const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    constexpr std::int64_t k1601To1970 = 116444736000000000; // in 100 ns steps
    const auto written
        = static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
    return FileStamp { info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
        static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)), (written - k1601To1970) * 100 };
}

std::optional<std::string> fileStart(const std::string& path, std::size_t bytes)
{
    const HANDLE file = ::CreateFileW(widened(path).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::optional<std::string> text;
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        std::string read(bytes, '\0');
        DWORD got = 0;
        if (::ReadFile(file, read.data(), static_cast<DWORD>(bytes), &got, nullptr)) {
            read.resize(got);
            text = std::move(read);
        }
    }
    ::CloseHandle(file);
    return text;
}

bool rangeWriteLocked(const std::string& path, std::uint64_t offset, std::uint64_t length)
{
    // Windows' locks belong to the handle: this one's lock and its close touch no other's.
    const HANDLE file = ::CreateFileW(widened(path).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED at {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD low = static_cast<DWORD>(length);
    const DWORD high = static_cast<DWORD>(length >> 32);
    bool locked = false;
    if (::LockFileEx(file, LOCKFILE_FAIL_IMMEDIATELY, 0, low, high, &at))
        ::UnlockFileEx(file, 0, low, high, &at);
    else
        locked = ::GetLastError() == ERROR_LOCK_VIOLATION;
    ::CloseHandle(file);
    return locked;
}

} // namespace platform
