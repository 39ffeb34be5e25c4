#pragma once
// Every system call that touches a data file passes through these, so that a test build
// can link its own versions and make any one of them fail or fall short. Each reports a
// failure as the call it stands for does: by its result, with the error number left for
// GetLastError.
#include <windows.h>

HANDLE SysCreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);
BOOL SysGetFileInformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information);
BOOL SysGetFileSize(HANDLE handle, LARGE_INTEGER* size);
BOOL SysReadFile(HANDLE handle, void* block, DWORD count, DWORD* got);
BOOL SysWriteFile(HANDLE handle, const void* block, DWORD count, DWORD* written);
BOOL SysFlushFileBuffers(HANDLE handle);
BOOL SysCloseHandle(HANDLE handle);
BOOL SysReplaceFile(const wchar_t* replaced, const wchar_t* replacement);
BOOL SysMoveFile(const wchar_t* from, const wchar_t* to);
BOOL SysDeleteFile(const wchar_t* path);
// Empties the file from its start.
BOOL SysTruncate(HANDLE handle);
