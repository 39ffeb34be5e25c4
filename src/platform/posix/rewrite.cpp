// The rewrite: where a new file cannot be given all the old one has, the file itself is
// emptied and written again, so that it stays the same file with everything it has.
// First its old content is saved beside it in a backup, complete and on disk before it
// has the name that says what it is, and readable only by those who may read the file.
// From then until the rewritten file is safe on disk, no signal that can be held off is
// taken, so that only SIGKILL or a crash can interrupt it, and then the backup holds the
// old content. A write that fails puts the old content back. Once the new content is on
// disk, the backup is removed.
#include "inplace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "syscalls.h"

int RewriteHandle = -1;
static char BackupName[NAME_MAX + 1];
static sigset_t SignalsBeforeRewrite;
static bool SignalsHeldForRewrite = false;

void ReleaseRewriteSignals() {
    if (SignalsHeldForRewrite) RestoreSignals(&SignalsBeforeRewrite);
    SignalsHeldForRewrite = false;
}

static bool RemoveBackup() {
    bool removed = SysUnlinkAt(Target.folder, BackupName) == 0;
    if (!removed) {
        SetIoError(errno, "the file was converted, but its backup %s could not be removed (%s): remove it yourself",
                   BackupName, strerror(errno));
    }
    BackupName[0] = '\0';
    return removed;
}

// Saves the old content beside the file, complete and safe on disk before it has the
// name that says what it is.
static bool SaveBackup() {
    int handle = NewFile();
    if (handle < 0) return false;
    GiveBackupReaders(OriginalHandle, OriginalStatus, handle);
    bool saved = WriteAll(handle, OldContent, OldLength);
    if (saved && SysFsync(handle) != 0) {
        SetIoError(errno);
        saved = false;
    }
    char name[NAME_MAX + 1];
    BackupNameOf(Target.name, name);
    if (saved) saved = NameNewFileExactly(handle, name);
    if (saved) memcpy(BackupName, name, sizeof name);
    if (SysClose(handle) != 0 && saved) {
        SetIoError(errno);
        saved = false;
    }
    if (saved) saved = FlushFolder();
    if (!saved) {
        if (BackupName[0] != '\0') RemoveBackup();
        RemoveTempName();
    }
    return saved;
}

// A rewrite keeps the file itself and so all it has, except what the system takes from a
// file when it is written: the set-user-ID and set-group-ID bits (unless root writes) and
// file capabilities. Such a file is refused; so is one with other hard links, which must
// keep the old content.
static bool RewriteRefused() {
    const char* lost = nullptr;
    if (OriginalStatus.st_nlink > 1) lost = "it has other hard links, which would see the new content too";
    else if (OriginalStatus.st_mode & (S_ISUID | S_ISGID)) lost = "it has the set-user-ID or set-group-ID bit, which writing it would take away";
    else if (SysGetAttribute(OriginalHandle, "security.capability", nullptr, 0) >= 0) lost = "it has file capabilities, which writing it would take away";
    else if (errno != ENODATA && errno != EOPNOTSUPP && errno != ENOSYS) {
        SetIoError(errno);
        return true;
    }
    if (lost != nullptr) {
        RefuseWith("it would have to be rewritten where it stands (a new file could not be given all it has), "
                   "but %s: nothing was changed", lost);
    }
    return lost != nullptr;
}

void StartRewrite(ByteFile& file) {
    if (RewriteRefused()) return;
    HoldSignals(&SignalsBeforeRewrite);
    SignalsHeldForRewrite = true;
    // Appending, so that what another program appends while the file is rewritten goes
    // after what has been written, instead of under the next block.
    struct stat status;
    int handle = OpenTarget(O_WRONLY | O_APPEND, status);
    if (handle < 0 || !SaveBackup()) {
        if (handle >= 0) SysClose(handle);
        return;
    }
    // Saving the backup took a while: the file must still be as it was read.
    int error = CheckUnchanged(handle, status);
    if (error == 0 && SysTruncate(handle) != 0) {
        error = errno;
        SetIoError(error);
    }
    if (error != 0) {
        SysClose(handle);
        int pending = PendingIoError;
        std::string reason = FailureReason(pending);
        if (RemoveBackup()) FlushFolder();
        SetIoError(pending, "%s", reason.c_str());
        return;
    }
    RewriteHandle = handle;
    file.handle = handle;
    file.inPlace = ByRewrite;
}

void FinishRewrite() {
    // The backup goes only once the new content is safe on disk; until then a failure
    // leaves EndRun to put the old content back.
    if (SysFsync(RewriteHandle) != 0) {
        SetIoError(errno);
        UndoRewrite(true);
        return;
    }
    // Once flushed, the content is safe even if the close reports a failure. Should
    // another program have put another file at the name meanwhile, the file read is
    // converted all the same, but has no name any more: that is reported.
    struct stat named;
    if (SysStatAt(Target.folder, Target.name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFileAsRead(named)) {
        SetIoError(ESTALE, "it was converted, but another program put another file at its name meanwhile, "
                           "which is left as it is");
    }
    if (SysClose(RewriteHandle) != 0) SetIoError(errno);
    RewriteHandle = -1;
    if (RemoveBackup()) FlushFolder();
    ReleaseRewriteSignals();
}

void UndoRewrite(bool report) {
    if (RewriteHandle < 0) return;
    int error = PendingIoError;
    std::string cause = FailureReason(error), backup = BackupName;
    // The old content goes back; the backup is removed only once that is safe on disk,
    // and otherwise stays, holding it.
    bool restored = SysTruncate(RewriteHandle) == 0 && lseek(RewriteHandle, 0, SEEK_SET) == 0 &&
                    WriteAll(RewriteHandle, OldContent, OldLength) && SysFsync(RewriteHandle) == 0;
    if (SysClose(RewriteHandle) != 0) restored = false;
    RewriteHandle = -1;
    bool removed = restored && RemoveBackup();
    if (removed) FlushFolder();
    if (!report) return;
    if (removed) {
        SetIoError(error, "%s; the file keeps its old content", cause.c_str());
    } else if (restored) {
        SetIoError(error, "%s; the file keeps its old content, and its backup %s, which could not be removed, may go",
                   cause.c_str(), backup.c_str());
    } else {
        SetIoError(error, "%s; its old content could not be put back: it may be empty or cut off, and its backup %s "
                          "holds the old content (%s)", cause.c_str(), backup.c_str(), SeeAfterACrash);
    }
}
