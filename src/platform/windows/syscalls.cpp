#include "syscalls.h"

HANDLE SysCreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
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
BOOL SysReplaceFile(const wchar_t* replaced, const wchar_t* replacement) {
    return ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}
BOOL SysMoveFile(const wchar_t* from, const wchar_t* to) {
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}
BOOL SysDeleteFile(const wchar_t* path) { return DeleteFileW(path); }
BOOL SysTruncate(HANDLE handle) {
    LARGE_INTEGER start{};
    return SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}
