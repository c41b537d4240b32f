// ReadDirectoryChangesW on the folder, overlapped, on a thread of the watch's own that waits on
// its completion and on an event for the end. The folder's removal ends the watch (the read
// then fails); a buffer that ran over counts as a change of every file. The handle follows the
// folder where it is moved, so whether it is still the folder at the path is asked of its
// identity (volume serial number and file index).
#include "platform/FolderWatch.h"

#include "platform/windows/Text.h"

#include <windows.h>

#include <thread>

namespace platform {

namespace {

struct Identity {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const Identity&) const = default;
};

// A plain file opens with the same flags as a folder, so the directory attribute is checked here
// as well; identity is filled only on success.
bool identityOf(HANDLE folder, Identity& identity)
{
    BY_HANDLE_FILE_INFORMATION info {};
    if (!::GetFileInformationByHandle(folder, &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    identity = { info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow };
    return true;
}

// Without FILE_FLAG_BACKUP_SEMANTICS, CreateFileW opens no directory. Sharing everything lets
// others rename or delete the folder while it is held open.
HANDLE openFolder(const std::wstring& folder, DWORD flags)
{
    return ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// A network path is told by its leading slashes, a mapped drive by the type of its volume's root.
// Where that root cannot be found the folder counts as local, and opening it decides.
bool remoteFolder(const std::wstring& folder)
{
    if (folder.starts_with(L"\\\\") || folder.starts_with(L"//"))
        return true;
    wchar_t root[MAX_PATH + 1] {};
    if (!::GetVolumePathNameW(folder.c_str(), root, MAX_PATH))
        return false;
    return ::GetDriveTypeW(root) == DRIVE_REMOTE;
}

// The name in a change record has no terminating null, hence the explicit length. Case is ignored
// by ordinal comparison, independent of the locale.
bool sameName(const wchar_t* name, std::size_t length, const std::wstring& wanted)
{
    return length == wanted.size()
        && ::CompareStringOrdinal(name, static_cast<int>(length), wanted.data(), static_cast<int>(wanted.size()), TRUE)
        == CSTR_EQUAL;
}

class DirectoryChangesWatch final : public FolderWatch {
public:
    // The first read is armed before the thread starts, so a failure is thrown to the caller and
    // changes are already collected when the constructor returns. A throwing constructor runs no
    // destructor, so each failing path closes what it opened.
    DirectoryChangesWatch(const std::string& folder, const std::vector<std::string>& names, Events events)
        : folder_(widened(folder))
        , events_(std::move(events))
    {
        for (const std::string& name : names)
            names_.push_back(widened(name));
        if (remoteFolder(folder_))
            throw WatchUnavailable(folder + " is on a network drive, whose changes by other machines are not told");
        handle_ = openFolder(folder_, FILE_FLAG_OVERLAPPED);
        if (handle_ == INVALID_HANDLE_VALUE)
            throw WatchUnavailable("cannot watch " + folder + ": " + systemMessage(::GetLastError()));
        if (!identityOf(handle_, identity_)) {
            // Kept before CloseHandle, which may overwrite the last error.
            const DWORD error = ::GetLastError();
            ::CloseHandle(handle_);
            throw WatchUnavailable("cannot watch " + folder + ": " + systemMessage(error));
        }
        done_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        overlapped_.hEvent = done_;
        if (!done_ || !stop_ || !arm()) {
            const DWORD error = ::GetLastError();
            close();
            throw WatchUnavailable("cannot watch " + folder + ": " + systemMessage(error));
        }
        thread_ = std::thread([this] { run(); });
    }

    ~DirectoryChangesWatch() override
    {
        ::SetEvent(stop_);
        // The thread uses the handles, the buffer and the OVERLAPPED, so it must be over before
        // they go. The events' callbacks run on that thread, so a callback must not destroy the
        // watch: it would join itself.
        thread_.join();
        close();
    }

    // Opens the path afresh and compares. If the folder was renamed and a new one made in its
    // place, handle_ still means the old one, the identities differ and the answer is false.
    bool current() const override
    {
        const HANDLE now = openFolder(folder_, 0);
        if (now == INVALID_HANDLE_VALUE)
            return false;
        Identity identity;
        const bool same = identityOf(now, identity) && identity == identity_;
        ::CloseHandle(now);
        return same;
    }

private:
    // Starts one read, for the folder itself and not its subfolders. Each completed read needs
    // another call; between the two, Windows keeps collecting changes for the open handle.
    bool arm()
    {
        ::ResetEvent(done_);
        return ::ReadDirectoryChangesW(handle_, buffer_, sizeof buffer_, FALSE,
                   FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE, nullptr,
                   &overlapped_, nullptr)
            != 0;
    }

    void close()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle_);
        if (done_)
            ::CloseHandle(done_);
        if (stop_)
            ::CloseHandle(stop_);
    }

    bool named(const FILE_NOTIFY_INFORMATION& info) const
    {
        // FileNameLength counts bytes: 20 bytes are 10 characters.
        const std::size_t length = info.FileNameLength / sizeof(wchar_t);
        for (const std::wstring& wanted : names_) {
            if (sameName(info.FileName, length, wanted))
                return true;
        }
        return false;
    }

    void run()
    {
        const HANDLE waits[2] = { done_, stop_ };
        for (;;) {
            // If both events are set, the lower index wins: a finished read is handled first, and
            // the stop is seen on a later round.
            const DWORD woke = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            if (woke != WAIT_OBJECT_0) {
                // The end: the read under way is cancelled before its buffer goes.
                ::CancelIoEx(handle_, &overlapped_);
                // Waits until the cancelled read has really finished, since the system may write
                // to buffer_ and overlapped_ until then.
                DWORD ignored = 0;
                ::GetOverlappedResult(handle_, &overlapped_, &ignored, TRUE);
                return;
            }
            DWORD got = 0;
            if (!::GetOverlappedResult(handle_, &overlapped_, &got, FALSE)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_NOTIFY_ENUM_DIR) {
                    events_.changed();
                } else {
                    end("the watch on the folder failed: " + systemMessage(error));
                    return;
                }
            } else if (got == 0) {
                events_.changed(); // more changes than the buffer holds
            } else {
                // One call of changed() covers the whole batch, however many records match.
                bool changed = false;
                for (DWORD at = 0;;) {
                    const auto& info = *reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer_ + at);
                    changed = changed || named(info);
                    if (info.NextEntryOffset == 0)
                        break;
                    // The offset counts from the current record, not from the buffer's start; 0
                    // marks the last one.
                    at += info.NextEntryOffset;
                }
                if (changed)
                    events_.changed();
            }
            if (!arm()) {
                end("the watch on the folder failed: " + systemMessage(::GetLastError()));
                return;
            }
        }
    }

    // Reports the end once, then holds the thread until the destructor sets stop_. No read is
    // pending at this point, so run() can return without cancelling.
    void end(const std::string& why)
    {
        events_.ended(why);
        ::WaitForSingleObject(stop_, INFINITE);
    }

    const std::wstring folder_;
    std::vector<std::wstring> names_;
    const Events events_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE done_ = nullptr;
    HANDLE stop_ = nullptr;
    Identity identity_;
    OVERLAPPED overlapped_ {};
    // ReadDirectoryChangesW requires a buffer aligned to a DWORD.
    alignas(DWORD) unsigned char buffer_[16 * 1024];
    std::thread thread_;
};

} // namespace

std::unique_ptr<FolderWatch> watchFolder(
    const std::string& folder, const std::vector<std::string>& names, FolderWatch::Events events)
{
    return std::make_unique<DirectoryChangesWatch>(folder, names, std::move(events));
}

} // namespace platform
