// Converting a file in place on Windows. The new content goes to a temporary file beside
// the old one, made with the old one's owner, group, access list and attributes; then
// ReplaceFileW puts it in the old one's place and moves the old one to another name,
// where it is checked before it is deleted. Where the new file cannot have the old one's
// owner, or the replace is refused (another program holds the file open without delete
// sharing), the file is rewritten where it stands from the temporary file instead, after
// its old content is saved in a backup beside it, so that it keeps all it has.
//
// Other programs go on meanwhile. Every folder on the way to the file is held open, so
// that none of them can be renamed or replaced by a junction; the file is opened without
// following a link put at its name; and before anything takes its place or is written
// into it, it must still be the file that was read, with the size and times it had then.
#include "inplace.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <string>

#include "syscalls.h"

constexpr size_t LongestPath = 32768;
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file as the system names it, every link resolved, and the length of its folder's
// name with the last backslash.
static wchar_t TargetPath[LongestPath];
static size_t FolderLength = 0;
// The new content while it is written; TempPath is empty when no temporary file is left
// to remove. The swap moves the old file to OldPath.
static wchar_t TempPath[LongestPath + 64];
static wchar_t OldPath[LongestPath + 64];
static HANDLE TempHandle = nullptr;
// The file that was read, its content, and the backup of that content while the file is
// rewritten.
static FileIdentity InputIdentity;
static const unsigned char* OldContent = nullptr;
static size_t OldLength = 0;
static wchar_t BackupPath[LongestPath + 96];
// What the files made beside the old one take from it: its owner, group and access list,
// or its access list alone for a file that cannot have its owner; and its attributes.
static PSECURITY_DESCRIPTOR FullSecurity = nullptr;
static PSECURITY_DESCRIPTOR AccessSecurity = nullptr;
static DWORD KeptAttributes = 0;

// The attributes a new file takes from the old one. Read-only is not among them: such a
// file is refused.
constexpr DWORD CarriedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

static int64_t Joined(DWORD high, DWORD low) { return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low); }

static DWORD LastError() {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

// What a stop would interrupt. The console runs the stop handler on a thread of its own;
// it and the main thread share only Stage and StopAsked, changed by interlocked calls,
// and no lock, so that neither can wait for the other for ever. Each writes its own
// value before it reads the other's, so at least one of them sees both.
enum : LONG { NothingUnderWay, TempUnderWay, FileUnderWay };
static volatile LONG Stage = NothingUnderWay;
static volatile LONG StopAsked = 0;

static LONG Current(volatile LONG& value) { return InterlockedCompareExchange(&value, 0, 0); }
static void EnterStage(LONG stage) { InterlockedExchange(&Stage, stage); }

// How long a closed console waits for the main thread, in steps of 10 ms: Windows ends
// the process 5 seconds after the close in any case.
constexpr int CloseWaitSteps = 300;

BOOL WINAPI StopRequested(DWORD event) {
    InterlockedExchange(&StopAsked, 1);
    // TerminateProcess runs no library's code on the way out, so no lock that the main
    // thread holds can keep the process from ending.
    if (Current(Stage) == NothingUnderWay) TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    // Under way, the main thread removes the temporary file, or finishes the rewrite, and
    // ends the process. A closed console ends it as soon as this returns: it waits first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int step = 0; step < CloseWaitSteps && Current(Stage) != NothingUnderWay; ++step) Sleep(10);
    }
    return TRUE;
}

void StopIfAsked() {
    if (Current(StopAsked) != 0) EndRun(ExitFileError);
}

UINT ExitStatus(int status) { return Current(StopAsked) != 0 ? STATUS_CONTROL_C_EXIT : static_cast<UINT>(status); }

void DiscardReplacement() {
    if (TempHandle != nullptr) CloseHandle(TempHandle);
    TempHandle = nullptr;
    if (TempPath[0] != 0) DeleteFileW(TempPath);
    TempPath[0] = 0;
    EnterStage(NothingUnderWay);
}

// Sets TargetPath to the full name of the file that path leads to, links resolved.
static bool ResolveTarget(const wchar_t* path) {
    HANDLE handle = OpenForQuery(path, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        return false;
    }
    DWORD length = GetFinalPathNameByHandleW(handle, TargetPath, LongestPath, FILE_NAME_NORMALIZED);
    CloseHandle(handle);
    if (length == 0 || length >= LongestPath) {
        // Where the system cannot say (Wine, for long paths), the path as given, in full,
        // still names the file.
        std::wstring full = FullPathForm(path);
        if (full.size() >= LongestPath) {
            SetIoError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        wmemcpy(TargetPath, full.c_str(), full.size() + 1);
    }
    FolderLength = static_cast<size_t>(wcsrchr(TargetPath, L'\\') - TargetPath) + 1;
    return true;
}

// The length of the path's root, a drive or a share, with its backslash.
static size_t RootLength(const wchar_t* path) {
    const wchar_t* rest = path;
    int names = 1;  // a drive or a volume
    if (wcsncmp(rest, L"\\\\?\\UNC\\", 8) == 0) {
        rest += 8;
        names = 2;  // server and share
    } else if (wcsncmp(rest, L"\\\\?\\", 4) == 0) {
        rest += 4;
    } else if (wcsncmp(rest, L"\\\\", 2) == 0) {
        rest += 2;
        names = 2;
    }
    for (; names > 0 && rest != nullptr; --names) {
        rest = wcschr(rest, L'\\');
        if (rest != nullptr) ++rest;
    }
    return rest != nullptr ? static_cast<size_t>(rest - path) : wcslen(path);
}

// The reparse tag of the open file or folder, or 0 when it has none.
static bool ReparseTag(HANDLE handle, DWORD& tag) {
    FILE_ATTRIBUTE_TAG_INFO information;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information, sizeof information)) return false;
    tag = information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? information.ReparseTag : 0;
    return true;
}

// Holds every folder on the way to the file open until the process ends, without
// sharing delete access, so that none of them can be renamed, removed or replaced by a
// junction: the file, the temporary file and the backup then stay in the very folder
// that was checked. Traverse access takes part in the sharing check, as a handle that
// only asks about the folder would not.
static bool HoldRoute() {
    std::wstring folder;
    for (size_t end = RootLength(TargetPath); end < FolderLength; ++end) {
        end = static_cast<size_t>(wcschr(TargetPath + end, L'\\') - TargetPath);
        folder.assign(TargetPath, end);
        HANDLE handle = CreateFileW(folder.c_str(), FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
        DWORD tag = 0;
        if (handle == INVALID_HANDLE_VALUE || !ReparseTag(handle, tag)) {
            SetIoError(GetLastError());
            return false;
        }
        // A link in the folder's place, since the path was resolved, leads elsewhere.
        if (IsReparseTagNameSurrogate(tag)) {
            SetIoError(ERROR_CANT_ACCESS_FILE);
            return false;
        }
    }
    return true;
}

// Whether owner is the caller's own user, or the owner the caller gives new objects.
static bool CallerIs(PSID owner) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    alignas(TOKEN_USER) unsigned char buffer[512];
    DWORD length;
    bool same = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) &&
                EqualSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, owner);
    if (!same && GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &length)) {
        same = EqualSid(reinterpret_cast<TOKEN_OWNER*>(buffer)->Owner, owner);
    }
    CloseHandle(token);
    return same;
}

// Whether a link may be followed: one that the caller, the file's owner, the
// administrators or the system made.
static bool TrustedOwner(PSID owner, PSID fileOwner) {
    return owner != nullptr && ((fileOwner != nullptr && EqualSid(owner, fileOwner)) || CallerIs(owner) ||
                                IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
                                IsWellKnownSid(owner, WinLocalSystemSid));
}

// Whether name, as it stands, is no link, or a link that may be followed. The error is
// pending when not.
static bool LinkTrusted(const wchar_t* name, PSID fileOwner) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(name, FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    DWORD tag = 0;
    bool known = handle != INVALID_HANDLE_VALUE && ReparseTag(handle, tag);
    DWORD error = known ? 0 : LastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (known && IsReparseTagNameSurrogate(tag)) {
        // Opened again to read its owner, which takes a right that the first look did
        // not need.
        handle = CreateFileW(name, READ_CONTROL | FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, flags,
                             nullptr);
        PSECURITY_DESCRIPTOR security = nullptr;
        PSID owner = nullptr;
        BOOL defaulted;
        if (handle == INVALID_HANDLE_VALUE) error = LastError();
        else error = SysGetSecurity(handle, OWNER_SECURITY_INFORMATION, &security);
        if (error == 0 && !GetSecurityDescriptorOwner(security, &owner, &defaulted)) error = LastError();
        if (error == 0 && !TrustedOwner(owner, fileOwner)) error = ERROR_ACCESS_DENIED;
        if (security != nullptr) LocalFree(security);
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    if (error != 0) SetIoError(error);
    return error == 0;
}

// Whether every symbolic link and junction met along path, as it was given, was made by
// someone the run may follow. Ordinary users can make junctions in their own folders: one
// put there by another user could lead the run to a file of that user's choosing, which
// it would then rewrite with the caller's rights. A link inside a link's own target is
// taken as the owner of that link wrote it.
static bool LinksOnTheWayTrusted(const wchar_t* path, PSID fileOwner) {
    std::wstring full = FullPathForm(path);
    for (size_t end = RootLength(full.c_str()); end < full.size(); ++end) {
        end = std::min(full.find(L'\\', end), full.size());
        if (!LinkTrusted(full.substr(0, end).c_str(), fileOwner)) return false;
    }
    return true;
}

// Whether the open file is the one that was read, as it was then: the same file with the
// same size, time of the last write and time of the last change of any kind. 0, or the
// error to report.
static DWORD CheckUnchanged(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
    FILE_BASIC_INFO times;
    if (!SysGetFileInformation(handle, &information) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
        return LastError();
    }
    FileIdentity found = IdentityFrom(information);
    int64_t size = Joined(information.nFileSizeHigh, information.nFileSizeLow);
    bool same = found.volume == InputIdentity.volume && found.index == InputIdentity.index &&
                size == InputIdentity.size && times.LastWriteTime.QuadPart == InputIdentity.modified &&
                times.ChangeTime.QuadPart == InputIdentity.changed;
    return same ? 0 : ERROR_FILE_INVALID;
}

// Opens the file at TargetPath, which must still be the file that was read, as it was.
// A link or junction put at the name is not followed but refused: it leads elsewhere.
// Any other reparse point (a file kept by a cloud or deduplication driver) leads nowhere
// else, and is opened again as usual, so that its driver sees the access.
// INVALID_HANDLE_VALUE, with the error pending, when the file is not as it was.
static HANDLE OpenUnchanged(DWORD access, DWORD share, BY_HANDLE_FILE_INFORMATION& information) {
    HANDLE handle = SysCreateFile(TargetPath, access, share, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        return handle;
    }
    DWORD tag = 0;
    DWORD error = ReparseTag(handle, tag) ? 0 : LastError();
    if (error == 0 && IsReparseTagNameSurrogate(tag)) error = ERROR_CANT_ACCESS_FILE;
    else if (error == 0 && tag != 0) {
        CloseHandle(handle);
        handle = SysCreateFile(TargetPath, access, share, OPEN_EXISTING, 0);
        if (handle == INVALID_HANDLE_VALUE) {
            SetIoError(GetLastError());
            return handle;
        }
    }
    if (error == 0) error = CheckUnchanged(handle, information);
    if (error == 0) return handle;
    CloseHandle(handle);
    SetIoError(error);
    return INVALID_HANDLE_VALUE;
}

// What the name of a backup of the file begins with: .NAME.mordrin-backup-
static std::wstring BackupPrefix() { return L"." + std::wstring(TargetPath + FolderLength) + L".mordrin-backup-"; }

// Whether a backup of an interrupted rewrite lies beside the file, which is then left
// alone until the user has put the backup back or removed it.
static bool BackupBeside() {
    std::wstring prefix = BackupPrefix();
    std::wstring pattern = std::wstring(TargetPath, FolderLength) + prefix + L"*";
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    // The pattern may also match a short name; only the name itself counts.
    bool seen = false;
    do seen = _wcsnicmp(found.cFileName, prefix.c_str(), prefix.size()) == 0;
    while (!seen && FindNextFileW(search, &found));
    FindClose(search);
    return seen;
}

// Sets path to the name in the target's folder made of prefix, the process id, number
// and suffix.
static void NameBeside(wchar_t* path, size_t room, const wchar_t* prefix, unsigned number, const wchar_t* suffix) {
    wmemcpy(path, TargetPath, FolderLength);
    swprintf(path + FolderLength, room - FolderLength, L"%ls%lu-%u%ls", prefix, GetCurrentProcessId(), number,
             suffix);
}

// Creates a new file for writing in the target's folder with the given security, named
// by NameBeside, trying further numbers while a name is taken; path (of room units) is
// set to its name and number to its number. On failure path is empty and the error is
// left for GetLastError.
static HANDLE CreateBeside(wchar_t* path, size_t room, const wchar_t* prefix, const wchar_t* suffix, DWORD share,
                           PSECURITY_DESCRIPTOR security, unsigned& number) {
    DWORD error = ERROR_FILE_EXISTS;
    for (number = 0; number < 100 && error == ERROR_FILE_EXISTS; ++number) {
        NameBeside(path, room, prefix, number, suffix);
        HANDLE handle = SysCreateFile(path, GENERIC_WRITE, share, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, security);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        error = LastError();
    }
    path[0] = 0;
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// Gives the new file the old one's attributes, set by the program itself so that they
// are kept whatever the swap keeps. The content changes, so the file is marked for the
// next backup, as a write into it would mark it.
static bool GiveAttributes(HANDLE handle) {
    if (SysSetAttributes(handle, KeptAttributes | FILE_ATTRIBUTE_ARCHIVE)) return true;
    SetIoError(GetLastError());
    return false;
}

// Notes the old file's owner, group and access list. A file system that keeps none
// (FAT) has none to carry, and owner stays null.
static DWORD ReadSecurity(HANDLE original, PSID& owner) {
    DWORD error = SysGetSecurity(original, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                                               DACL_SECURITY_INFORMATION, &FullSecurity);
    if (error == 0) error = SysGetSecurity(original, DACL_SECURITY_INFORMATION, &AccessSecurity);
    if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) {
        FullSecurity = AccessSecurity = nullptr;
        return 0;
    }
    BOOL defaulted;
    if (error == 0 && !GetSecurityDescriptorOwner(FullSecurity, &owner, &defaulted)) error = LastError();
    return error;
}

void OpenInPlace(ByteFile& file, const FileIdentity& input, const unsigned char* content, size_t length) {
    InputIdentity = input;
    OldContent = content;
    OldLength = length;
    if (!ResolveTarget(file.path) || !HoldRoute()) return;
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE original = OpenUnchanged(READ_CONTROL | FILE_READ_ATTRIBUTES, ShareAll, information);
    if (original == INVALID_HANDLE_VALUE) return;
    PSID owner = nullptr;
    DWORD error = ReadSecurity(original, owner);
    CloseHandle(original);
    // A read-only file is refused as a direct create would refuse it, rather than
    // replaced behind its back; one with a backup beside it waits for the user.
    if (error == 0 && (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) error = ERROR_ACCESS_DENIED;
    if (error == 0 && BackupBeside()) error = ERROR_ALREADY_EXISTS;
    if (error != 0) {
        SetIoError(error);
        return;
    }
    if (!LinksOnTheWayTrusted(file.path, owner)) return;
    KeptAttributes = information.dwFileAttributes & CarriedAttributes;

    EnterStage(TempUnderWay);
    StopIfAsked();
    // Shared for reading only while it is written. A caller may not give a new file an
    // owner other than itself or its groups: then the file is rewritten, so that it keeps
    // its owner, from a temporary file that has only its access list.
    unsigned number;
    InPlaceWay way = ByReplacement;
    HANDLE handle = CreateBeside(TempPath, std::size(TempPath), L".mordrin-", L".tmp", FILE_SHARE_READ, FullSecurity,
                                 number);
    error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (error == ERROR_INVALID_OWNER || error == ERROR_INVALID_PRIMARY_GROUP) {
        way = ByRewrite;
        handle = CreateBeside(TempPath, std::size(TempPath), L".mordrin-", L".tmp", FILE_SHARE_READ, AccessSecurity,
                              number);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        // Its other names would see a rewrite, where a replacement leaves them the old
        // content: such a file is refused.
        if (error == 0 && information.nNumberOfLinks > 1) error = ERROR_TOO_MANY_LINKS;
    }
    if (handle != INVALID_HANDLE_VALUE) TempHandle = handle;
    if (error != 0) {
        SetIoError(error);
        return;
    }
    if (!GiveAttributes(handle)) return;
    NameBeside(OldPath, std::size(OldPath), L".mordrin-", number, L".old");
    file.handle = handle;
    file.inPlace = way;
}

static void RemoveBackup() {
    if (!SysDeleteFile(BackupPath)) SetIoError(GetLastError());
    BackupPath[0] = 0;
}

// Saves the old content beside the file, safe on disk, before the first byte of the file
// changes. It is written and flushed under a temporary name first, so that a backup
// under its own name is always whole. It has the old file's access list, so that whoever
// may read the file may read the backup, and nobody else; but not its hidden or system
// attribute, so that the user sees it and can copy it back with plain commands.
static bool SaveBackup() {
    static wchar_t writing[LongestPath + 64];
    unsigned number;
    HANDLE handle = CreateBeside(writing, std::size(writing), L".mordrin-", L".tmp", FILE_SHARE_READ, AccessSecurity,
                                 number);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        return false;
    }
    bool saved = WriteAll(handle, OldContent, OldLength);
    if (saved && !SysFlushFileBuffers(handle)) {
        SetIoError(GetLastError());
        saved = false;
    }
    if (!SysCloseHandle(handle) && saved) {
        SetIoError(GetLastError());
        saved = false;
    }
    if (saved) {
        NameBeside(BackupPath, std::size(BackupPath), BackupPrefix().c_str(), number, L"");
        saved = SysMoveFile(writing, BackupPath, false);
        if (!saved) {
            SetIoError(GetLastError());
            BackupPath[0] = 0;
        }
    }
    if (!saved) DeleteFileW(writing);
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

// Rewrites the file from the temporary file; on failure the old content is put back.
static void RewriteFromTemp() {
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE target =
        OpenUnchanged(GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, information);
    if (target == INVALID_HANDLE_VALUE) return;
    // Its other names would see the rewrite, where a replacement leaves them the old
    // content.
    if (information.nNumberOfLinks > 1) {
        SetIoError(ERROR_TOO_MANY_LINKS);
        CloseHandle(target);
        return;
    }
    HANDLE source = SysCreateFile(TempPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL);
    if (source == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        CloseHandle(target);
        return;
    }
    if (SaveBackup()) {
        // Checked once more just before it is emptied, so that the backup holds what the
        // file held and no change by another program is lost.
        DWORD error = CheckUnchanged(target, information);
        if (error != 0) {
            SetIoError(error);
            RemoveBackup();
        } else if (CopyInto(target, source)) {
            RemoveBackup();
        } else {
            RestoreOldContent(target);
        }
    }
    SysCloseHandle(source);
    // Flushed already: the content is safe even if the close reports a failure.
    if (!SysCloseHandle(target)) SetIoError(GetLastError());
}

// After the swap: the file that came out must be the one checked before it, still as it
// was read. If another program changed it meanwhile, or put another file at its name,
// that file goes back in place and the new content is dropped; otherwise the old file
// is deleted. File numbers are compared as they are now, since on FAT a rename changes
// them.
static void CheckWhatCameOut(HANDLE original) {
    HANDLE old = SysCreateFile(OldPath, DELETE | FILE_READ_ATTRIBUTES, ShareAll, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT);
    if (old == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION came, kept;
    DWORD error = 0;
    if (!SysGetFileInformation(old, &came) || !SysGetFileInformation(original, &kept)) {
        error = LastError();
    } else {
        FileIdentity cameOut = IdentityFrom(came), checked = IdentityFrom(kept);
        int64_t size = Joined(kept.nFileSizeHigh, kept.nFileSizeLow);
        int64_t written = Joined(kept.ftLastWriteTime.dwHighDateTime, kept.ftLastWriteTime.dwLowDateTime);
        if (cameOut.volume != checked.volume || cameOut.index != checked.index || size != InputIdentity.size ||
            written != InputIdentity.modified) {
            error = ERROR_FILE_INVALID;
        }
    }
    if (error == 0 && !SysDeleteByHandle(old)) error = LastError();
    CloseHandle(old);
    if (error == ERROR_FILE_INVALID && !SysMoveFile(OldPath, TargetPath, true)) error = LastError();
    if (error != 0) SetIoError(error);
}

// A replace that failed half way has moved the old file to OldPath and left the new one
// under its temporary name: a rename finishes the swap, unless another file has taken
// the name meanwhile, which then stays.
static void FinishSwap(HANDLE original) {
    if (SysMoveFile(TempPath, TargetPath, false)) {
        TempPath[0] = 0;
        CheckWhatCameOut(original);
        return;
    }
    DWORD error = LastError();
    SysMoveFile(OldPath, TargetPath, false);
    SetIoError(error);
}

// Puts the new file in the old one's place. Where the replace is refused and the old
// file still has its name, it is rewritten instead.
static void Replace() {
    // Checked unchanged just before the swap and held open across it, asking only about
    // it so that it keeps nobody from it, so that the file the swap takes out can be told
    // from one that another program put at the name meanwhile.
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE original = OpenUnchanged(FILE_READ_ATTRIBUTES, ShareAll, information);
    if (original == INVALID_HANDLE_VALUE) return;
    if (SysReplaceFile(TargetPath, TempPath, OldPath)) {
        TempPath[0] = 0;
        CheckWhatCameOut(original);
    } else {
        DWORD error = LastError();
        if (GetFileAttributesW(OldPath) != INVALID_FILE_ATTRIBUTES) FinishSwap(original);
        else if (GetFileAttributesW(TargetPath) != INVALID_FILE_ATTRIBUTES) RewriteFromTemp();
        else SetIoError(error);
    }
    CloseHandle(original);
}

void CloseInPlace(ByteFile& file) {
    HANDLE handle = file.handle;
    InPlaceWay way = file.inPlace;
    file.handle = NoHandle;
    file.inPlace = NotInPlace;
    TempHandle = nullptr;
    // The file is changed only with content that is already safe on disk; on any failure
    // here the temporary file is left for EndRun to remove.
    bool flushed = SysFlushFileBuffers(handle);
    if (!flushed) SetIoError(GetLastError());
    if (!SysCloseHandle(handle) && flushed) {
        SetIoError(GetLastError());
        flushed = false;
    }
    if (!flushed) return;
    // From here on a stop waits until the file is whole again.
    EnterStage(FileUnderWay);
    StopIfAsked();
    if (way == ByReplacement) Replace();
    else RewriteFromTemp();
    DiscardReplacement();
}
