#include "platform/platform.h"

#include <algorithm>
#include <cwchar>
#include <string>
#include <windows.h>

#include "inplace.h"
#include "syscalls.h"

int PendingIoError = 0;

static void SetIoError(DWORD error) { PendingIoError = error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE; }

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
static std::wstring FullPathForm(const wchar_t* path) {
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

// The replacement being written, and the file it is to replace, in full \\?\ form. The
// console's stop handler runs on a thread of its own; the lock keeps it and the main
// thread from both acting on these at once. TempPath is empty when no replacement is
// unfinished.
constexpr size_t LongestPath = 32768;
static wchar_t TempPath[LongestPath + 64];
static wchar_t TargetPath[LongestPath];
static HANDLE TempHandle = nullptr;
static CRITICAL_SECTION ReplacementLock;
static bool ReplacementLockReady = false;

// Ctrl+C, Ctrl+Break and closing the console window end the process; the temporary file
// goes first. The lock is never given back: once the file is gone, the main thread must
// not put it in place, and the process is ending anyway.
static BOOL WINAPI RemoveTempOnStop(DWORD) {
    EnterCriticalSection(&ReplacementLock);
    if (TempPath[0] != 0) DeleteFileW(TempPath);
    TempPath[0] = 0;
    return FALSE;  // the system's own handler then ends the process
}

void DiscardReplacement() {
    if (!ReplacementLockReady) return;
    EnterCriticalSection(&ReplacementLock);
    if (TempHandle != nullptr) CloseHandle(TempHandle);
    TempHandle = nullptr;
    if (TempPath[0] != 0) DeleteFileW(TempPath);
    TempPath[0] = 0;
    LeaveCriticalSection(&ReplacementLock);
}

void BindFile(ByteFile& file, const wchar_t* path) {
    file.path = path;
    file.handle = NoHandle;
    file.inPlace = NotInPlace;
}

static bool IsDiskFile(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

static FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& information) {
    return {information.dwVolumeSerialNumber,
            (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow, true};
}

// Opens what path leads to without any access to its content, only to ask about it.
static HANDLE OpenForQuery(const wchar_t* path, DWORD flags) {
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

// The identity of what path leads to; false for anything but a file on disk.
static bool IdentityOf(const wchar_t* path, FileIdentity& identity) {
    HANDLE handle = OpenForQuery(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool known = IsDiskFile(handle) && GetFileInformationByHandle(handle, &information) &&
                 !(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(handle);
    if (known) identity = IdentityFrom(information);
    return known;
}

bool IsSameRegularFile(const wchar_t* path, const FileIdentity& identity) {
    FileIdentity other;
    return identity.regular && IdentityOf(path, other) && other.volume == identity.volume &&
           other.index == identity.index;
}

// Sets TargetPath to the full path of the file that path leads to, links resolved, and
// returns its attributes; INVALID_FILE_ATTRIBUTES on failure, with the error pending.
static DWORD ResolveTarget(const wchar_t* path) {
    HANDLE handle = OpenForQuery(path, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        return INVALID_FILE_ATTRIBUTES;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle, &information)) {
        SetIoError(GetLastError());
        CloseHandle(handle);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD length = GetFinalPathNameByHandleW(handle, TargetPath, LongestPath, FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (length == 0 || length >= LongestPath) {
        // Where the system cannot say (Wine, for long paths), the path as given, in full,
        // still names the file; only a link in it is not followed.
        std::wstring full = FullPathForm(path);
        if (full.size() >= LongestPath) {
            SetIoError(ERROR_FILENAME_EXCED_RANGE);
            return INVALID_FILE_ATTRIBUTES;
        }
        wmemcpy(TargetPath, full.c_str(), full.size() + 1);
    }
    return information.dwFileAttributes;
}

void OpenInPlace(ByteFile& file, const FileIdentity&, const unsigned char*, size_t) {
    DWORD attributes = ResolveTarget(file.path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    // A read-only file is refused as a direct create would refuse it, rather than
    // replaced behind its back.
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        SetIoError(ERROR_ACCESS_DENIED);
        return;
    }
    if (!ReplacementLockReady) {
        InitializeCriticalSection(&ReplacementLock);
        ReplacementLockReady = true;
        SetConsoleCtrlHandler(RemoveTempOnStop, TRUE);
    }
    const wchar_t* name = wcsrchr(TargetPath, L'\\');
    size_t folderLength = static_cast<size_t>(name - TargetPath) + 1;
    EnterCriticalSection(&ReplacementLock);
    // Shared for deletion, so that the stop handler can remove it while it is open.
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; handle == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS && attempt < 100;
         ++attempt) {
        wmemcpy(TempPath, TargetPath, folderLength);
        swprintf(TempPath + folderLength, 64, L".mordrin-%lu-%u.tmp", GetCurrentProcessId(), attempt);
        handle = SysCreateFile(TempPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL);
        if (handle == INVALID_HANDLE_VALUE) error = GetLastError();
    }
    if (handle == INVALID_HANDLE_VALUE) TempPath[0] = 0;
    else TempHandle = handle;
    LeaveCriticalSection(&ReplacementLock);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(error);
        return;
    }
    file.handle = handle;
    file.inPlace = ByReplacement;
}

int64_t FileSize(ByteFile& file) {
    if (!IsDiskFile(file.handle)) return 0;
    LARGE_INTEGER size;
    if (!SysGetFileSize(file.handle, &size)) {
        SetIoError(GetLastError());
        return -1;
    }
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

void WriteBlock(ByteFile& file, const void* block, size_t count) {
    auto* next = static_cast<const char*>(block);
    do {
        DWORD written = 0;
        if (!SysWriteFile(file.handle, next, static_cast<DWORD>(std::min(count, LargestRequest)), &written)) {
            SetIoError(GetLastError());
            return;
        }
        // A request that makes no progress would otherwise be repeated for ever.
        if (written == 0 && count > 0) {
            SetIoError(WriteShortfall);
            return;
        }
        next += written;
        count -= written;
    } while (count > 0);
}

void CloseFile(ByteFile& file) {
    HANDLE handle = file.handle;
    file.handle = NoHandle;
    if (file.inPlace == NotInPlace) {
        if (!SysCloseHandle(handle)) SetIoError(GetLastError());
        return;
    }
    file.inPlace = NotInPlace;
    // The original is replaced only by content that is already safe on disk; on any
    // failure here the temporary file is left for EndRun to remove.
    EnterCriticalSection(&ReplacementLock);
    TempHandle = nullptr;
    LeaveCriticalSection(&ReplacementLock);
    if (!SysFlushFileBuffers(handle)) {
        SetIoError(GetLastError());
        SysCloseHandle(handle);
        return;
    }
    if (!SysCloseHandle(handle)) {
        SetIoError(GetLastError());
        return;
    }
    EnterCriticalSection(&ReplacementLock);
    // ReplaceFileW keeps the original's attributes, security and other streams. Where it
    // is refused, a plain rename over the original still replaces it whole.
    bool done = SysReplaceFile(TargetPath, TempPath) || SysMoveFile(TempPath, TargetPath);
    if (!done) {
        SetIoError(GetLastError());
        // A replace that failed half way can leave the original gone; then the temporary
        // file holds the only copy of the content and must not be removed.
        if (GetFileAttributesW(TargetPath) == INVALID_FILE_ATTRIBUTES) TempPath[0] = 0;
    }
    if (done) TempPath[0] = 0;
    LeaveCriticalSection(&ReplacementLock);
}
