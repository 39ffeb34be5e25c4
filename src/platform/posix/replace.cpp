// The replacement: the new file, written and given everything the old one has, is
// flushed to disk and exchanged with the old one in one step of the file system; the old
// one, looked at once more, is then removed. If another program changed the old file in
// the meantime, or opened it for writing, the two are exchanged back and the change is
// kept. Where the file system has no exchange of names (FAT), the last look comes right
// before a plain rename.
#include "inplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "syscalls.h"

int ReplacementHandle = -1;
// The new file as it was written, to see whether another program wrote to it too.
static struct stat Written;

static const char ChangedAtTheSwap[] =
    "another program changed it at the last moment; its change is kept. Run the command again once it is done";

// The old file must still be at its name, as it was read.
static bool StillAsRead() {
    struct stat original, named;
    return SysFstat(OriginalHandle, &original) == 0 && UnchangedSinceRead(original) &&
           SysStatAt(Target.folder, Target.name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFileAsRead(named);
}

// After the exchange the old file is at TempName; nobody may have written it, nor given
// it another mode, owner, flag or attribute than the new one got, in the moment between
// the last look and the exchange. (The exchange itself sets its change time, which
// therefore tells nothing here.)
static bool CameOutAsRead(int replacement) {
    struct stat original, named;
    return SysFstat(OriginalHandle, &original) == 0 && original.st_size == Input.size &&
           TimeOf(original.st_mtim) == Input.modified && original.st_mode == OriginalStatus.st_mode &&
           original.st_uid == OriginalStatus.st_uid && original.st_gid == OriginalStatus.st_gid &&
           SysStatAt(Target.folder, TempName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFileAsRead(named) &&
           SameFlagsAndAttributes(OriginalHandle, replacement);
}

// Puts the new file, now at TempName, in the old one's place if the old one is still as
// it was read, and removes the old one. Called with signals held.
static bool Exchange(bool leased, int replacement) {
    auto changed = [leased] {
        if (StillAsRead() && !(leased && LeaseBroken())) return false;
        SetIoError(ESTALE, ChangedAtTheSwap);
        return true;
    };
    auto refused = [](int error) {
        SetIoError(error, "its folder did not let the converted file take its place (%s): it is as it was",
                   strerror(error));
        return false;
    };
    if (changed()) return false;
    if (SysRenameAt(Target.folder, TempName, Target.name, RENAME_EXCHANGE) != 0) {
        if (!NoSuchRename(errno)) return refused(errno);
        // The last look comes as close to the rename as it can.
        if (changed()) return false;
        if (SysRenameAt(Target.folder, TempName, Target.name, 0) != 0) return refused(errno);
        TempName[0] = '\0';
        return true;
    }
    if (!CameOutAsRead(replacement) || (leased && LeaseBroken())) {
        // What another program wrote goes back to the name; the new file, back at
        // TempName, is removed with it, unless a program found and wrote it at the name
        // meanwhile. Should the exchange back fail, the changed file keeps the temporary
        // name rather than be removed.
        struct stat back;
        if (SysRenameAt(Target.folder, TempName, Target.name, RENAME_EXCHANGE) != 0 ||
            SysStatAt(Target.folder, TempName, &back, AT_SYMLINK_NOFOLLOW) != 0 || back.st_size != Written.st_size ||
            TimeOf(back.st_mtim) != TimeOf(Written.st_mtim)) {
            TempName[0] = '\0';
        }
        SetIoError(ESTALE, ChangedAtTheSwap);
        return false;
    }
    if (SysUnlinkAt(Target.folder, TempName) != 0) {
        SetIoError(errno, "the converted file took its place, but the old one could not be removed from its folder "
                          "and is left as %s (%s)", TempName, strerror(errno));
        return false;
    }
    TempName[0] = '\0';
    return true;
}

static bool SwapIn(int replacement) {
    int lease = TakeLease();
    if (lease == EBUSY) {
        SetIoError(EBUSY, "%s", HeldOpenReason);
        return false;
    }
    bool swapped = Exchange(lease == 0, replacement);
    if (lease == 0) ReleaseLease();
    return swapped;
}

void FinishReplacement() {
    int handle = ReplacementHandle;
    // A write takes the set-user-ID bits and the capabilities from the file written; they
    // are given again. The old file is replaced only by content that is already safe on
    // disk; on any failure here EndRun removes the new file.
    int error = CarryMetadata(OriginalHandle, handle);
    if (error == 0 && SysFsync(handle) != 0) error = errno;
    if (error == 0 && SysFstat(handle, &Written) != 0) error = errno;
    if (error != 0) {
        SetIoError(error);
        return;
    }
    sigset_t previous;
    HoldSignals(&previous);
    bool named = TempName[0] != '\0' || NameNewFile(handle, TempPrefix, TempName);
    // Kept open past the close, which may report a failure to write, to compare the old
    // file with it after the exchange.
    int kept = dup(handle);
    ReplacementHandle = -1;
    if (SysClose(handle) != 0 && named) {
        SetIoError(errno);
        named = false;
    }
    bool swapped = named && kept >= 0 && SwapIn(kept);
    if (kept >= 0) close(kept);
    else if (named) SetIoError(errno);
    // The new file goes now, so that the reason can say if it could not.
    if (!swapped && TempName[0] != '\0') {
        if (SysUnlinkAt(Target.folder, TempName) != 0) {
            std::string cause = FailureReason(PendingIoError);
            SetIoError(PendingIoError, "%s; the converted content is left beside it as %s, which its folder would not "
                       "let go: remove it once the folder allows", cause.c_str(), TempName);
        }
        TempName[0] = '\0';
    }
    RestoreSignals(&previous);
    if (swapped) FlushFolder();
}
