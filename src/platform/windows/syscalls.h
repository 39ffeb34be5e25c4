#pragma once
// Every system call that touches a data file passes through these, so that a test build
// can link its own versions and make any one of them fail or fall short. Each reports a
// failure as the call it stands for does: by its result, with the error number left for
// GetLastError (SysGetSecurity returns its error number, as GetSecurityInfo does).
#include <windows.h>

// CreateFileW; a new file gets the security descriptor, when one is given.
HANDLE SysCreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                     PSECURITY_DESCRIPTOR security = nullptr);
BOOL SysGetFileInformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information);
BOOL SysGetFileSize(HANDLE handle, LARGE_INTEGER* size);
BOOL SysReadFile(HANDLE handle, void* block, DWORD count, DWORD* got);
BOOL SysWriteFile(HANDLE handle, const void* block, DWORD count, DWORD* written);
BOOL SysFlushFileBuffers(HANDLE handle);
BOOL SysCloseHandle(HANDLE handle);
// ReplaceFileW, which leaves the replaced file at backup.
BOOL SysReplaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup);
// MoveFileExW, through to the disk; over an existing file only when replace is true.
BOOL SysMoveFile(const wchar_t* from, const wchar_t* to, bool replace);
BOOL SysDeleteFile(const wchar_t* path);
// Deletes the open file, which goes when its last handle is closed.
BOOL SysDeleteByHandle(HANDLE handle);
// Empties the file from its start.
BOOL SysTruncate(HANDLE handle);
// Sets the file's attributes (hidden, system...), leaving its times alone.
BOOL SysSetAttributes(HANDLE handle, DWORD attributes);
// GetFileAttributesW: what the name itself is, a link not followed; one look at one
// name, whatever else its folder holds.
DWORD SysGetFileAttributes(const wchar_t* path);
// GetSecurityInfo: the parts of the file's security descriptor that `parts` names, in
// one block that LocalFree releases.
DWORD SysGetSecurity(HANDLE handle, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR* security);
