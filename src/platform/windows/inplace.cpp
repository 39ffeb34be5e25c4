// Converting a file in place on Windows: where the new content goes, what is refused,
// and how a stop by the console is taken.
//
// The promise: the file that was read gets the converted content, or keeps its old one;
// nothing is written anywhere else, a change another program made meanwhile is never
// overwritten, nobody gains a right to the file, and nothing is left that running the
// same command again would make worse.
//
// The new content goes to a temporary file beside the old one, made with the old one's
// owner, group, access list and attributes, which then takes the old one's place
// (replace.cpp). Where the new file cannot have the old one's owner, or the replace is
// refused (another program holds the file open without delete sharing), the file is
// rewritten where it stands from the temporary file instead, once its old content is
// safe in a backup beside it, so that it keeps all it has (rewrite.cpp).
//
// Other programs go on meanwhile. Every folder on the way to the file is held open, so
// that none of them can be renamed or replaced by a junction (walk.cpp); the file is
// opened without following a link put at its name; and before anything takes its place
// or is written into it, it must still be the file that was read, with the size and
// times it had then. A file that another program has open for writing is not converted:
// what that program wrote after the conversion would be lost. What is refused is refused
// before anything is made in the folder.
#include "inplace.h"

#include <iterator>

#include "syscalls.h"

wchar_t TempPath[LongestPath + 64];
wchar_t OldPath[LongestPath + 64];
static HANDLE TempHandle = nullptr;
FileIdentity InputIdentity;
const unsigned char* OldContent = nullptr;
size_t OldLength = 0;
wchar_t BackupPath[LongestPath + LongestName + 1];
// What the files made beside the old one take from it: its owner, group and access list,
// or its access list alone for a file that cannot have its owner; and its attributes.
static PSECURITY_DESCRIPTOR FullSecurity = nullptr;
PSECURITY_DESCRIPTOR AccessSecurity = nullptr;
static DWORD KeptAttributes = 0;

// The attributes a new file takes from the old one. Read-only is not among them: such a
// file is refused.
constexpr DWORD CarriedAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY;

const char ChangedMeanwhile[] =
    "another program changed it since it was read; its change is kept. Run the command again once it is done";
const char ReplacedMeanwhile[] =
    "another file, link or junction was put at its name since it was read, and is left as it is";
const char HeldOpenReason[] =
    "another program has it open for writing, or keeps others from using it (as a service keeps its log): what it "
    "wrote after the conversion would be lost. Run the command again once it has closed the file";
const char HardLinksReason[] =
    "it would have to be rewritten where it stands (a new file could not be given all it has), but it has other "
    "hard links, which would see the new content too: nothing was changed";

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

DWORD CheckUnchanged(HANDLE handle, BY_HANDLE_FILE_INFORMATION& information) {
    FILE_BASIC_INFO times;
    if (!SysGetFileInformation(handle, &information) ||
        !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof times)) {
        DWORD error = LastError();
        SetIoError(error);
        return error;
    }
    FileIdentity found = IdentityFrom(information);
    int64_t size = Joined(information.nFileSizeHigh, information.nFileSizeLow);
    bool same = SameFile(found, InputIdentity);
    if (same && size == InputIdentity.size && times.LastWriteTime.QuadPart == InputIdentity.modified &&
        times.ChangeTime.QuadPart == InputIdentity.changed) {
        return 0;
    }
    SetIoError(ERROR_FILE_INVALID, "%s", same ? ChangedMeanwhile : ReplacedMeanwhile);
    return ERROR_FILE_INVALID;
}

// A link or junction put at the name is not followed but refused: it leads elsewhere.
// Any other reparse point (a file kept by a cloud or deduplication driver) leads nowhere
// else, and is opened again as usual, so that its driver sees the access.
HANDLE OpenUnchanged(DWORD access, DWORD share, BY_HANDLE_FILE_INFORMATION& information) {
    HANDLE handle = SysCreateFile(TargetPath, access, share, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    DWORD tag = 0;
    if (handle != INVALID_HANDLE_VALUE && ReparseTag(handle, tag) && tag != 0 && !IsReparseTagNameSurrogate(tag)) {
        CloseHandle(handle);
        handle = SysCreateFile(TargetPath, access, share, OPEN_EXISTING, 0);
        tag = 0;
    }
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = LastError();
        if (error == ERROR_SHARING_VIOLATION) SetIoError(error, "%s", HeldOpenReason);
        else if (error == ERROR_FILE_NOT_FOUND) SetIoError(error, "%s", ReplacedMeanwhile);
        else SetIoError(error);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = IsReparseTagNameSurrogate(tag) ? ERROR_CANT_ACCESS_FILE : CheckUnchanged(handle, information);
    if (error == ERROR_CANT_ACCESS_FILE) SetIoError(error, "%s", ReplacedMeanwhile);
    if (error == 0) return handle;
    CloseHandle(handle);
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
    // Opened to be read, not sharing write access: if another program has the file open
    // for writing, this fails, and nothing is made.
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE original = OpenUnchanged(FILE_READ_DATA | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_DELETE, information);
    if (original == INVALID_HANDLE_VALUE) {
        if (PendingIoError == ERROR_SHARING_VIOLATION) RefuseWith("%s", HeldOpenReason);
        return;
    }
    PSID owner = nullptr;
    DWORD error = ReadSecurity(original, owner);
    CloseHandle(original);
    if (error != 0) {
        SetIoError(error);
        return;
    }
    // A read-only file is refused as a direct create would refuse it, rather than
    // replaced behind its back.
    if (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetIoError(ERROR_ACCESS_DENIED, "it has the read-only attribute, so you may not write it: clear it "
                                        "(attrib -r) first if it is to be converted");
        return;
    }
    if (!LinksOnTheWayTrusted(file.path, owner) || !NoBackupInTheWay()) return;
    KeptAttributes = information.dwFileAttributes & CarriedAttributes;

    EnterStage(TempUnderWay);
    StopIfAsked();
    // Shared for reading only while it is written. A caller may not give a new file an
    // owner other than itself or its groups, nor a primary group it is not in: then the
    // file is rewritten, so that it keeps both, from a temporary file that has only its
    // access list.
    unsigned number;
    InPlaceWay way = ByReplacement;
    HANDLE handle = CreateBeside(TempPath, std::size(TempPath), L".mordrin-", L".tmp", FILE_SHARE_READ, FullSecurity,
                                 number);
    error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (error == ERROR_INVALID_OWNER || error == ERROR_INVALID_PRIMARY_GROUP) {
        way = ByRewrite;
        // Its other names would see a rewrite, where a replacement leaves them the old
        // content.
        if (information.nNumberOfLinks > 1) {
            RefuseWith("%s", HardLinksReason);
            return;
        }
        handle = CreateBeside(TempPath, std::size(TempPath), L".mordrin-", L".tmp", FILE_SHARE_READ, AccessSecurity,
                              number);
        error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (error != 0) {
        SetNoNewFileError(error);
        return;
    }
    TempHandle = handle;
    if (!GiveAttributes(handle)) return;
    NameBeside(OldPath, std::size(OldPath), L".mordrin-", number, L".old");
    file.handle = handle;
    file.inPlace = way;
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
