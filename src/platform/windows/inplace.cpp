// Converting a file in place on Windows. The new content goes to a temporary file beside
// the old one, which ReplaceFileW puts in its place, keeping the old file's attributes,
// security and other streams. Where the replace is refused (another program holds the
// file open without delete sharing, or the file system cannot replace), the file is
// rewritten where it stands from the temporary file instead, after its old content is
// saved in a backup beside it, so that it keeps all it has.
#include "inplace.h"

#include <cwchar>
#include <iterator>
#include <string>

#include "syscalls.h"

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

// For a rewrite where the file cannot be replaced: which file was read, its old content,
// and the backup of that content while the file is rewritten.
static FileIdentity InputIdentity;
static const unsigned char* OldContent = nullptr;
static size_t OldLength = 0;
static wchar_t BackupPath[LongestPath + 96];

// Ctrl+C, Ctrl+Break and closing the console window end the process; the temporary file
// goes first. The lock is never given back: once the file is gone, the main thread must
// not put it in place, and the process is ending anyway. While the file is rewritten the
// main thread holds the lock, so the stop waits until the file is safe.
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

// Creates a new file for writing in the target's folder, named prefix, the process id, a
// number and suffix, trying further numbers while a name is taken; path (of room units)
// is set to its name. On failure path is empty and the error pending.
static HANDLE CreateBeside(wchar_t* path, size_t room, const wchar_t* prefix, const wchar_t* suffix,
                           DWORD share) {
    size_t folderLength = static_cast<size_t>(wcsrchr(TargetPath, L'\\') - TargetPath) + 1;
    HANDLE handle = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; handle == INVALID_HANDLE_VALUE && error == ERROR_FILE_EXISTS && attempt < 100;
         ++attempt) {
        wmemcpy(path, TargetPath, folderLength);
        swprintf(path + folderLength, room - folderLength, L"%ls%lu-%u%ls", prefix, GetCurrentProcessId(), attempt,
                 suffix);
        handle = SysCreateFile(path, GENERIC_WRITE, share, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (handle == INVALID_HANDLE_VALUE) error = GetLastError();
    }
    if (handle == INVALID_HANDLE_VALUE) {
        path[0] = 0;
        SetIoError(error);
    }
    return handle;
}

void OpenInPlace(ByteFile& file, const FileIdentity& input, const unsigned char* content, size_t length) {
    InputIdentity = input;
    OldContent = content;
    OldLength = length;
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
    EnterCriticalSection(&ReplacementLock);
    // Shared for deletion, so that the stop handler can remove it while it is open.
    HANDLE handle = CreateBeside(TempPath, std::size(TempPath), L".mordrin-", L".tmp",
                                 FILE_SHARE_READ | FILE_SHARE_DELETE);
    if (handle != INVALID_HANDLE_VALUE) TempHandle = handle;
    LeaveCriticalSection(&ReplacementLock);
    if (handle == INVALID_HANDLE_VALUE) return;
    file.handle = handle;
    file.inPlace = ByReplacement;
}


static void RemoveBackup() {
    if (!SysDeleteFile(BackupPath)) SetIoError(GetLastError());
    BackupPath[0] = 0;
}

// Saves the old content in a new file beside the target, safe on disk, before the
// first byte of the target changes.
static bool SaveBackup() {
    std::wstring prefix = L".";
    prefix += wcsrchr(TargetPath, L'\\') + 1;
    prefix += L".mordrin-backup-";
    HANDLE handle = CreateBeside(BackupPath, std::size(BackupPath), prefix.c_str(), L"", FILE_SHARE_READ);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool saved = WriteAll(handle, OldContent, OldLength);
    if (saved && !SysFlushFileBuffers(handle)) {
        SetIoError(GetLastError());
        saved = false;
    }
    if (!SysCloseHandle(handle) && saved) {
        SetIoError(GetLastError());
        saved = false;
    }
    if (!saved) RemoveBackup();
    return saved;
}

// Empties the file and fills it from source, one output buffer's worth per request.
static bool CopyInto(HANDLE target, HANDLE source) {
    if (!SysTruncate(target)) {
        SetIoError(GetLastError());
        return false;
    }
    char block[1024];
    for (;;) {
        DWORD got = 0;
        if (!SysReadFile(source, block, sizeof block, &got)) {
            SetIoError(GetLastError());
            return false;
        }
        if (got == 0) break;
        if (!WriteAll(target, block, got)) return false;
    }
    if (!SysFlushFileBuffers(target)) {
        SetIoError(GetLastError());
        return false;
    }
    return true;
}

// Puts the old content back after a failed rewrite. The backup is removed only once
// that is safe on disk; otherwise it stays, holding the old content.
static void RestoreOldContent(HANDLE target) {
    if (SysTruncate(target) && WriteAll(target, OldContent, OldLength) && SysFlushFileBuffers(target)) RemoveBackup();
}

// Opens the file the path led to, without following a link put there meanwhile, for
// writing, and makes sure it is still the very file that was read and has no other
// names, which must keep the old content.
static HANDLE OpenTargetToRewrite() {
    HANDLE handle = SysCreateFile(TargetPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        return handle;
    }
    BY_HANDLE_FILE_INFORMATION information;
    DWORD error = 0;
    if (!SysGetFileInformation(handle, &information)) error = GetLastError();
    else if (information.nNumberOfLinks > 1) error = ERROR_TOO_MANY_LINKS;
    else {
        FileIdentity found = IdentityFrom(information);
        if (found.volume != InputIdentity.volume || found.index != InputIdentity.index) error = ERROR_FILE_INVALID;
    }
    if (error == 0) return handle;
    SysCloseHandle(handle);
    SetIoError(error);
    return INVALID_HANDLE_VALUE;
}

// Rewrites the file from the temporary file; on failure the old content is put back.
static void RewriteFromTemp() {
    HANDLE target = OpenTargetToRewrite();
    if (target == INVALID_HANDLE_VALUE) return;
    HANDLE source = SysCreateFile(TempPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL);
    if (source == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        SysCloseHandle(target);
        return;
    }
    if (SaveBackup()) {
        if (CopyInto(target, source)) RemoveBackup();
        else RestoreOldContent(target);
    }
    SysCloseHandle(source);
    // Flushed already: the content is safe even if the close reports a failure.
    if (!SysCloseHandle(target)) SetIoError(GetLastError());
}

void CloseInPlace(ByteFile& file) {
    HANDLE handle = file.handle;
    file.handle = NoHandle;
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
    if (SysReplaceFile(TargetPath, TempPath)) {
        TempPath[0] = 0;
    } else if (GetFileAttributesW(TargetPath) == INVALID_FILE_ATTRIBUTES) {
        // A replace that failed half way can leave the original gone; then the temporary
        // file holds the only copy of the content and goes in its place by a rename, or
        // stays where it is.
        if (!SysMoveFile(TempPath, TargetPath)) SetIoError(GetLastError());
        TempPath[0] = 0;
    } else {
        RewriteFromTemp();
    }
    LeaveCriticalSection(&ReplacementLock);
}
