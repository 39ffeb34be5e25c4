// The plain file calls: open, create, size, read, write, close.
#include <algorithm>
#include <string>
#include <windows.h>

#include "inplace.h"
#include "syscalls.h"

int PendingIoError = 0;

void SetIoError(DWORD error) { PendingIoError = error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE; }

int TakeIoError() {
    int error = PendingIoError;
    PendingIoError = 0;
    return error;
}

// Paths of 260 units or more reach the file calls only in the \\?\ form, which takes the
// full path as it is. Shorter paths are passed as given, so that Windows treats them as
// every other program's.
constexpr DWORD LongPath = MAX_PATH - 12;  // room for a folder's 8.3 file names

// The absolute form of path; in the \\?\ form when it is long.
std::wstring FullPathForm(const wchar_t* path) {
    DWORD length = GetFullPathNameW(path, 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path, length, full.data(), nullptr);
    full.resize(length);
    if (length < LongPath || full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

static std::wstring LongPathForm(const wchar_t* path) {
    return GetFullPathNameW(path, 0, nullptr, nullptr) < LongPath ? std::wstring(path) : FullPathForm(path);
}

static HANDLE OpenPath(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return SysCreateFile(LongPathForm(path).c_str(), access, share, disposition, flags);
}

void BindFile(ByteFile& file, const wchar_t* path) {
    file.path = path;
    file.handle = NoHandle;
    file.inPlace = NotInPlace;
}

static bool IsDiskFile(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& information) {
    return {information.dwVolumeSerialNumber,
            (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow, true};
}

// Opens what path leads to without any access to its content, only to ask about it.
HANDLE OpenForQuery(const wchar_t* path, DWORD flags) {
    return CreateFileW(LongPathForm(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, flags, nullptr);
}

void OpenExisting(ByteFile& file) {
    HANDLE handle = OpenPath(file.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        return;
    }
    // Devices and pipes have no file information; a folder is no file to convert.
    FileIdentity identity;
    if (IsDiskFile(handle)) {
        BY_HANDLE_FILE_INFORMATION information;
        DWORD error = 0;
        if (!SysGetFileInformation(handle, &information)) error = GetLastError();
        else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) error = ERROR_DIRECTORY;
        if (error != 0) {
            SysCloseHandle(handle);
            SetIoError(error);
            return;
        }
        identity = IdentityFrom(information);
    }
    file.handle = handle;
    file.identity = identity;
}

void CreateOrEmptyFile(ByteFile& file) {
    // Opened without truncation and then emptied: a create that empties refuses a file
    // with the hidden or system attribute. Write-only, because a console opened for
    // reading and writing is refused.
    HANDLE handle = OpenPath(file.path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        return;
    }
    if (IsDiskFile(handle) && !SetEndOfFile(handle)) {
        DWORD error = GetLastError();
        SysCloseHandle(handle);
        SetIoError(error);
        return;
    }
    file.handle = handle;
}

bool IdentityOfPath(const wchar_t* path, FileIdentity& identity) {
    HANDLE handle = OpenForQuery(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool known = IsDiskFile(handle) && GetFileInformationByHandle(handle, &information) &&
                 !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(handle);
    if (known) identity = IdentityFrom(information);
    return known;
}

int64_t FileSize(ByteFile& file) {
    if (!IsDiskFile(file.handle)) return 0;
    LARGE_INTEGER size;
    FILE_BASIC_INFO times;
    if (!SysGetFileSize(file.handle, &size) ||
        !GetFileInformationByHandleEx(file.handle, FileBasicInfo, &times, sizeof times)) {
        SetIoError(GetLastError());
        return -1;
    }
    file.identity.size = size.QuadPart;
    file.identity.modified = times.LastWriteTime.QuadPart;
    file.identity.changed = times.ChangeTime.QuadPart;
    return size.QuadPart;
}

// One request carries at most this much; the calls count in 32 bits.
constexpr size_t LargestRequest = 1 << 30;

int64_t ReadUpTo(ByteFile& file, void* block, size_t count) {
    auto* next = static_cast<char*>(block);
    size_t total = 0;
    while (total < count) {
        DWORD got = 0;
        if (!SysReadFile(file.handle, next + total, static_cast<DWORD>(std::min(count - total, LargestRequest)), &got)) {
            DWORD error = GetLastError();
            // A pipe whose writer has finished ends so.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            SetIoError(error);
            return -1;
        }
        if (got == 0) break;
        total += got;
    }
    return static_cast<int64_t>(total);
}

void ReadBlock(ByteFile& file, void* block, size_t count) {
    int64_t got = ReadUpTo(file, block, count);
    if (got >= 0 && static_cast<size_t>(got) < count) SetIoError(ReadShortfall);
}

bool WriteAll(HANDLE handle, const void* block, size_t count) {
    auto* next = static_cast<const char*>(block);
    do {
        DWORD written = 0;
        if (!SysWriteFile(handle, next, static_cast<DWORD>(std::min(count, LargestRequest)), &written)) {
            SetIoError(GetLastError());
            return false;
        }
        // A request that makes no progress would otherwise be repeated for ever.
        if (written == 0 && count > 0) {
            SetIoError(WriteShortfall);
            return false;
        }
        next += written;
        count -= written;
    } while (count > 0);
    return true;
}

void WriteBlock(ByteFile& file, const void* block, size_t count) {
    if (file.inPlace != NotInPlace) StopIfAsked();
    WriteAll(file.handle, block, count);
}

void CloseFile(ByteFile& file) {
    if (file.inPlace != NotInPlace) {
        CloseInPlace(file);
        return;
    }
    if (!SysCloseHandle(file.handle)) SetIoError(GetLastError());
    file.handle = NoHandle;
}
