// The rewrite: where the new file cannot take the old one's place (it cannot have the
// old one's owner, or another program holds the old file open without delete sharing),
// the old file is written again from the new one, so that it stays the same file with
// its owner, access list, streams and attributes.
//
// The file is opened first, without sharing write or delete access, so that from then
// on nobody can open it for writing, rename it or delete it. Then its old content is
// saved beside it in the backup, written and flushed under a temporary name, with the
// file's access list, and only then given the backup's own name, so that a backup under
// that name is always whole. The file is checked unchanged once more, emptied and
// written; the backup is removed once the file is safe on disk. A write that fails puts
// the old content back. A run killed meanwhile leaves the backup, which every later run
// on the file finds, and refuses the file until the user has dealt with it.
#include "inplace.h"

#include <iterator>

#include "syscalls.h"

// Removes the backup. Where the file is converted, a failure is the run's to report;
// otherwise another failure is pending already, and is the one reported.
static bool RemoveBackup(bool converted) {
    bool removed = SysDeleteFile(BackupPath);
    if (!removed && converted) {
        DWORD error = LastError();
        SetIoError(error, "the file was converted, but its backup %s could not be removed (%s): remove it yourself",
                   Utf8(BackupPath + FolderLength).c_str(), SystemText(error).c_str());
    }
    BackupPath[0] = 0;
    return removed;
}

// Saves the old content beside the file, safe on disk, before the first byte of the file
// changes. It has the old file's access list, so that whoever may read the file may read
// the backup, and nobody else; but not its hidden or system attribute, so that the user
// sees it and can copy it back with plain commands.
static bool SaveBackup() {
    std::wstring backup = BackupPathOfTarget();
    std::string name = Utf8(backup.c_str() + FolderLength);
    DWORD error;
    const char* there = KindAt(backup.c_str(), error);
    if (error != 0 || there != nullptr) {
        if (error != 0) {
            SetIoError(error, "whether its backup %s can be made cannot be told (%s)", name.c_str(),
                       SystemText(error).c_str());
        } else {
            SetIoError(ERROR_ALREADY_EXISTS, "it has to be rewritten where it stands, and its backup would be named "
                       "%s, where there is %s: nothing was changed. Move that away and run the command again",
                       name.c_str(), there);
        }
        return false;
    }
    static wchar_t writing[LongestPath + 64];
    unsigned number;
    HANDLE handle = CreateBeside(writing, std::size(writing), L".mordrin-", L".tmp", FILE_SHARE_READ, AccessSecurity,
                                 number);
    if (handle == INVALID_HANDLE_VALUE) {
        SetNoNewFileError(GetLastError());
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
    // Given its name without replacing anything that took it meanwhile.
    if (saved && !SysMoveFile(writing, backup.c_str(), false)) {
        error = LastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
            SetIoError(error, "its backup would be named %s, which something else has taken meanwhile: nothing was "
                       "changed", name.c_str());
        } else {
            SetIoError(error);
        }
        saved = false;
    }
    if (saved) wmemcpy(BackupPath, backup.c_str(), backup.size() + 1);
    else DeleteFileW(writing);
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
    int error = PendingIoError;
    std::string reason = FailureReason(error);
    if (SysTruncate(target) && WriteAll(target, OldContent, OldLength) && SysFlushFileBuffers(target)) {
        RemoveBackup(false);
        SetIoError(static_cast<DWORD>(error), "%s; its old content was put back", reason.c_str());
    } else {
        SetIoError(static_cast<DWORD>(error), "%s; its old content could not be put back, and is kept in its backup "
                   "%s (see \"After a crash or a kill\" in README.txt, beside mordrin.exe)", reason.c_str(),
                   Utf8(BackupPath + FolderLength).c_str());
    }
}

void RewriteFromTemp() {
    BY_HANDLE_FILE_INFORMATION information;
    HANDLE target = OpenUnchanged(GENERIC_WRITE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, information);
    if (target == INVALID_HANDLE_VALUE) return;
    // Its other names would see the rewrite, where a replacement leaves them the old
    // content.
    if (information.nNumberOfLinks > 1) {
        RefuseWith("%s", HardLinksReason);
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
        if (CheckUnchanged(target, information) != 0) RemoveBackup(false);
        else if (CopyInto(target, source)) RemoveBackup(true);
        else RestoreOldContent(target);
    }
    SysCloseHandle(source);
    // Flushed already: the content is safe even if the close reports a failure.
    if (!SysCloseHandle(target) && PendingIoError == 0) SetIoError(GetLastError());
}
