/*
 * Each function hands one file operation straight to the Win32 call it names and returns that
 * call's result unchanged, adding only the fixed flags or structures that call needs.
 */
#include "syscalls.h"

#include <aclapi.h>

HANDLE SysCreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                     PSECURITY_DESCRIPTOR security) {
    // Handles are not inherited; without a descriptor no attributes are passed, so a new file gets
    // the default security.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    return CreateFileW(path, access, share, security != nullptr ? &attributes : nullptr, disposition, flags,
                       nullptr);
}
BOOL SysGetFileInformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
    return GetFileInformationByHandle(handle, information);
}
BOOL SysGetFileSize(HANDLE handle, LARGE_INTEGER* size) { return GetFileSizeEx(handle, size); }
BOOL SysReadFile(HANDLE handle, void* block, DWORD count, DWORD* got) {
    return ReadFile(handle, block, count, got, nullptr);
}
BOOL SysWriteFile(HANDLE handle, const void* block, DWORD count, DWORD* written) {
    return WriteFile(handle, block, count, written, nullptr);
}
BOOL SysFlushFileBuffers(HANDLE handle) { return FlushFileBuffers(handle); }
BOOL SysCloseHandle(HANDLE handle) { return CloseHandle(handle); }
BOOL SysReplaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    // REPLACEFILE_IGNORE_MERGE_ERRORS lets the replacement go ahead when the replaced file's
    // attributes or access list cannot be merged into it.
    return ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}
BOOL SysMoveFile(const wchar_t* from, const wchar_t* to, bool replace) {
    // With write-through, the call returns only once the move is on disk.
    return MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0));
}
BOOL SysDeleteFile(const wchar_t* path) { return DeleteFileW(path); }
BOOL SysDeleteByHandle(HANDLE handle) {
    FILE_DISPOSITION_INFO disposition{TRUE};
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}
BOOL SysTruncate(HANDLE handle) {
    LARGE_INTEGER start{};
    // The pointer goes to offset 0 first, so SetEndOfFile cuts the file to zero bytes and later
    // writes start there.
    return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}
BOOL SysSetAttributes(HANDLE handle, DWORD attributes) {
    // The zeroed time fields tell the system to leave each time as it is.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes;
    return SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}
DWORD SysGetFileAttributes(const wchar_t* path) { return GetFileAttributesW(path); }
DWORD SysGetSecurity(HANDLE handle, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR* security) {
    // Only the whole descriptor is asked for; the owner, group and list pointers stay null.
    return GetSecurityInfo(handle, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, security);
}
