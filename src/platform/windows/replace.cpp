// The replacement: the new file, written, flushed and given the old one's attributes,
// takes the old one's place by ReplaceFileW, which moves the old one to another name,
// .mordrin-PID-N.old. That one is then looked at once more: if another program changed
// it in the last moment, or has it open for writing, it goes back to its name with the
// change, and the new content is dropped; otherwise it is deleted. Where the replace is
// refused and the old file still has its name, it is rewritten instead (rewrite.cpp).
#include "inplace.h"

#include "syscalls.h"

static const char ChangedAtTheSwap[] =
    "another program changed it, or opened it for writing, at the last moment; its file is kept as it was. Run the "
    "command again once it is done";

// After the swap: the file that came out must be the one checked before it, still as it
// was read, and nobody may have it open for writing. Otherwise that file goes back in
// place and the new content is dropped; if not, the old file is deleted. File numbers are
// compared as they are now, since on FAT a rename changes them.
static void CheckWhatCameOut(HANDLE original) {
    // Opened to read, not sharing write access, as the input was: a program that opened
    // the old file for writing before the swap makes this fail.
    HANDLE old = SysCreateFile(OldPath, DELETE | FILE_READ_DATA | FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT);
    DWORD error = old == INVALID_HANDLE_VALUE ? LastError() : 0;
    if (error == ERROR_SHARING_VIOLATION) error = ERROR_FILE_INVALID;
    BY_HANDLE_FILE_INFORMATION came, kept;
    if (error == 0 && (!SysGetFileInformation(old, &came) || !SysGetFileInformation(original, &kept))) {
        error = LastError();
    }
    if (error == 0) {
        int64_t size = Joined(kept.nFileSizeHigh, kept.nFileSizeLow);
        int64_t written = Joined(kept.ftLastWriteTime.dwHighDateTime, kept.ftLastWriteTime.dwLowDateTime);
        if (!SameFile(IdentityFrom(came), IdentityFrom(kept)) || size != InputIdentity.size ||
            written != InputIdentity.modified) {
            error = ERROR_FILE_INVALID;
        }
    }
    if (error == 0 && !SysDeleteByHandle(old)) error = LastError();
    if (old != INVALID_HANDLE_VALUE) CloseHandle(old);
    if (error == ERROR_FILE_INVALID) {
        if (SysMoveFile(OldPath, TargetPath, true)) SetIoError(error, "%s", ChangedAtTheSwap);
        else SetIoError(LastError());
    } else if (error != 0) {
        SetIoError(error, "the converted file took its place, but the old one could not be removed and is left as %s "
                          "(%s)", Utf8(OldPath + FolderLength).c_str(), SystemText(error).c_str());
    }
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

void Replace() {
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
