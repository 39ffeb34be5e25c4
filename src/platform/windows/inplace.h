#pragma once
// What the Windows file layer's parts share: the plain file calls and the in-place
// conversion.
#include <string>
#include <windows.h>

#include "platform/platform.h"

// Makes a failure pending; an error number of 0 still counts as a failure.
void SetIoError(DWORD error);
// Writes all count bytes; false, with the error pending, when a request fails or makes
// no progress.
bool WriteAll(HANDLE handle, const void* block, size_t count);
FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& information);
// The absolute form of path; in the \\?\ form when it is long.
std::wstring FullPathForm(const wchar_t* path);
// Opens what path leads to without any access to its content, only to ask about it.
HANDLE OpenForQuery(const wchar_t* path, DWORD flags);

// Finishes an in-place conversion: the new file put in the old one's place, or the old
// one rewritten from it.
void CloseInPlace(ByteFile& file);
// Undoes an unfinished in-place conversion, so that the file keeps its old content.
void DiscardReplacement();
