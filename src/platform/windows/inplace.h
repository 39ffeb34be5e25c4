#pragma once
// What the Windows file layer's parts share: the plain file calls, the in-place
// conversion, and the stop by Ctrl+C, Ctrl+Break or a closed console.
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

// The console runs this on a thread of its own when the user stops the run. With
// nothing under way it ends the process at once; otherwise the main thread ends it at
// its next step, once the file is safe. Tests call it as the console would.
BOOL WINAPI StopRequested(DWORD event);
// Ends the run, as a stop asks, if one has been asked; called before every write of an
// in-place conversion and before the swap.
void StopIfAsked();
// The status a run ends with: the one a stop by the console gives, once one was asked.
UINT ExitStatus(int status);
