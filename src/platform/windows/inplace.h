#pragma once
// What the Windows file layer's parts share: the plain file calls and the pending error
// with its reason, the route to a file and the rule by which a link on it is trusted, the
// in-place conversion in its steps, and the stop by Ctrl+C, Ctrl+Break or a closed
// console.
#include <cstddef>
#include <string>
#include <windows.h>

#include "platform/platform.h"

// Makes a failure pending; an error number of 0 still counts as a failure. With a
// reason, that is what the user is told; without one, the system's text for the error.
void SetIoError(DWORD error);
void SetIoError(DWORD error, const char* format, ...) __attribute__((format(gnu_printf, 2, 3)));
// Makes a refusal pending, its reason given as for SetIoError.
void RefuseWith(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// GetLastError, never 0.
DWORD LastError();
// A name or path in UTF-8, for a reason.
std::string Utf8(const wchar_t* text);
// The system's words for an error number, without the period and line end it ends with.
std::string SystemText(DWORD error);
// A user or group by name (DOMAIN\name), or as its SID where it has no name here.
std::string AccountName(PSID sid);

// Writes all count bytes; false, with the error pending, when a request fails or makes
// no progress.
bool WriteAll(HANDLE handle, const void* block, size_t count);
FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& information);
// A size or time that the system gives in two 32-bit halves.
inline int64_t Joined(DWORD high, DWORD low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }
// The absolute form of path; in the \\?\ form when it is long.
std::wstring FullPathForm(const wchar_t* path);
// The form in which path reaches the file calls: as given, or in full when it is long.
std::wstring LongPathForm(const wchar_t* path);
// Whether path names a device or a pipe (NUL, CON, COM1, \\.\pipe\NAME...), which is not
// even opened to be looked at: an open may act on a device, or take a pipe's one client
// place.
bool NamesDevice(const wchar_t* path);

constexpr size_t LongestPath = 32768;
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The route (walk.cpp): the file as the system names it, every link resolved, and the
// length of its folder's name with the last backslash.
extern wchar_t TargetPath[LongestPath];
extern size_t FolderLength;
// The reparse tag of the open file or folder, or 0 when it has none.
bool ReparseTag(HANDLE handle, DWORD& tag);
// Sets TargetPath to the full name of the file open at handle, which path led to.
bool SetTargetOf(HANDLE handle, const wchar_t* path);
// Sets TargetPath to the full name of the file that path leads to, links resolved.
bool ResolveTarget(const wchar_t* path);
// Holds every folder on the way to TargetPath open until the process ends, so that none
// of them can be renamed or replaced meanwhile. False, with the error pending, if not.
bool HoldRoute();
// Whether every symbolic link and junction on path's way may be followed; if not, the
// run is refused and why is pending.
bool LinksOnTheWayTrusted(const wchar_t* path, PSID fileOwner);
// Whether a folder with this security descriptor lets anyone but the trusted change its
// entries: its owner, or anyone its access list lets add, delete or rename entries, or
// change the list or the owner. The trusted are those given, the administrators, the
// system, and CREATOR OWNER (who stands for each entry's own creator). When it does, who
// is the first such user or group found, or null when the folder has no access list at
// all, which lets everyone.
bool OthersMayChangeEntries(PSECURITY_DESCRIPTOR folder, const PSID* trusted, size_t trustedCount, PSID& who);
// The input opened for a run that may be in place (the guarded open of OpenExisting).
void OpenInputGuarded(ByteFile& file);

// The files made beside the old one (newfile.cpp). The backup's name follows from the
// file's alone; the others are named from the process and a number.
constexpr size_t LongestName = 255;
void BackupNameOf(const wchar_t* name, wchar_t (&backup)[LongestName + 1]);
bool IsBackupName(const wchar_t* name);
// The backup's full path for the file at TargetPath.
std::wstring BackupPathOfTarget();
// False, with the run refused and why, when the file at TargetPath is itself a backup or
// a backup of an interrupted rewrite lies beside it.
bool NoBackupInTheWay();
// Sets path to the name in the target's folder made of prefix, the process id, number
// and suffix.
void NameBeside(wchar_t* path, size_t room, const wchar_t* prefix, unsigned number, const wchar_t* suffix);
// Creates a new file for writing beside the target with the given security, named by
// NameBeside, trying further numbers while a name is taken; path is set to its name and
// number to its number. On failure path is empty and the error is left for GetLastError.
HANDLE CreateBeside(wchar_t* path, size_t room, const wchar_t* prefix, const wchar_t* suffix, DWORD share,
                    PSECURITY_DESCRIPTOR security, unsigned& number);
// What is at path, a link not followed: nullptr for nothing, else "a file", "a folder"
// or "a link or junction". Sets error when that cannot be told.
const char* KindAt(const wchar_t* path, DWORD& error);
// Why no new file can be made beside the file, for the error.
void SetNoNewFileError(DWORD error);

// The in-place conversion's state, shared by its steps: the new content's file while
// it is written (TempPath empty when none is left to remove), the name the swap moves
// the old file to, the file that was read and its content, the backup of a rewrite, and
// what the files made beside the old one take from it.
extern wchar_t TempPath[LongestPath + 64];
extern wchar_t OldPath[LongestPath + 64];
extern FileIdentity InputIdentity;
extern const unsigned char* OldContent;
extern size_t OldLength;
extern wchar_t BackupPath[LongestPath + LongestName + 1];
extern PSECURITY_DESCRIPTOR AccessSecurity;

extern const char ChangedMeanwhile[];
extern const char ReplacedMeanwhile[];
extern const char HeldOpenReason[];
extern const char HardLinksReason[];
// Whether the open file is the one that was read, as it was then. 0, or the error to
// report, with why pending.
DWORD CheckUnchanged(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information);
// Opens the file at TargetPath, which must still be the file that was read, as it was.
// INVALID_HANDLE_VALUE, with the error pending, when it is not.
HANDLE OpenUnchanged(DWORD access, DWORD share, BY_HANDLE_FILE_INFORMATION& information);

// The replacement (replace.cpp): puts the new file in the old one's place; where the
// replace is refused and the old file still has its name, it is rewritten instead.
void Replace();
// The rewrite (rewrite.cpp): rewrites the file from the new one, once its old content is
// safe in a backup; on failure the old content is put back.
void RewriteFromTemp();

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
