// Converting a file in place. The new content normally goes to a temporary file beside
// the old one, which is given everything else the old one has and then takes its place
// by a rename: until then the file is untouched, so a run stopped at any moment leaves
// it whole. Where a new file cannot be given all that the old one has (another owner,
// an attribute the caller may not set, a sticky folder that forbids the rename), the
// file is rewritten where it stands instead, after its old content is saved in a backup
// beside it.
#include "inplace.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "syscalls.h"

// The file that the output path leads to, and the temporary file that is to replace it.
// The signal handler reads TempPath, so it is only changed while the termination
// signals are blocked; empty when no replacement is unfinished.
static char TargetPath[PATH_MAX];
static char TempPath[PATH_MAX + 32];
static const char TempName[] = ".mordrin-XXXXXX";
// The old file, open for reading, so that what a write takes from the new file (the
// set-user-ID bits, the capabilities) can be given again before it takes the old one's
// place.
static int OriginalHandle = -1;

// While the file is rewritten: the file, its old content to put back if the rewrite
// fails, the backup of that content on disk, and the signal mask to go back to once the
// file is safe.
static int RewriteHandle = -1;
static const unsigned char* OldContent = nullptr;
static size_t OldLength = 0;
static char BackupPath[PATH_MAX + 64];
static const char BackupSuffix[] = ".mordrin-backup-XXXXXX";
static sigset_t SignalsBeforeRewrite;

// The signals by which a user or the system asks the run to stop.
static const int TerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

static void SetTerminationSignals(sigset_t* set) {
    sigemptyset(set);
    for (int signalNumber : TerminationSignals) sigaddset(set, signalNumber);
}

static void BlockTerminationSignals(sigset_t* previous) {
    sigset_t blocked;
    SetTerminationSignals(&blocked);
    sigprocmask(SIG_BLOCK, &blocked, previous);
}

static void RestoreSignals(const sigset_t* previous) { sigprocmask(SIG_SETMASK, previous, nullptr); }

static void RemoveTempAndDie(int signalNumber) {
    if (TempPath[0] != '\0') unlink(TempPath);
    // The default action was restored on entry; the signal is delivered again when this
    // handler returns, so the process ends as the sender expects.
    raise(signalNumber);
}

static void InstallCleanupHandlers() {
    struct sigaction action {};
    action.sa_handler = RemoveTempAndDie;
    action.sa_flags = SA_RESETHAND;
    SetTerminationSignals(&action.sa_mask);
    for (int signalNumber : TerminationSignals) {
        struct sigaction current {};
        sigaction(signalNumber, nullptr, &current);
        // A signal the caller chose to ignore (nohup, a script's trap) stays ignored.
        if (current.sa_handler != SIG_IGN) sigaction(signalNumber, &action, nullptr);
    }
}

static size_t FolderLength() { return static_cast<size_t>(strrchr(TargetPath, '/') - TargetPath) + 1; }

// The folder the target lies in, with its last slash.
static void TargetFolder(char (&folder)[PATH_MAX]) {
    size_t length = FolderLength();
    memcpy(folder, TargetPath, length);
    folder[length] = '\0';
}

// A new name in the folder, or a rename, survives a crash only once the folder itself
// is flushed. A file system that cannot flush a folder keeps nothing there to flush.
static bool FlushFolder() {
    char folder[PATH_MAX];
    TargetFolder(folder);
    int handle = SysOpen(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (handle < 0) {
        SetIoError(errno);
        return false;
    }
    int error = SysFsync(handle) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : errno;
    if (SysClose(handle) != 0 && error == 0) error = errno;
    if (error != 0) SetIoError(error);
    return error == 0;
}

// Opens the file the path led to, without following a link put there meanwhile, and
// makes sure it is still the very file that was read; fills status. -1, with the error
// pending, when it cannot be opened or another file has taken its name.
static int OpenTarget(int flags, const FileIdentity& input, struct stat& status) {
    // Not blocking: a FIFO swapped in under the name must not hold the run.
    int handle = SysOpen(TargetPath, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (handle < 0) {
        SetIoError(errno);
        return -1;
    }
    int error = 0;
    if (SysFstat(handle, &status) != 0) error = errno;
    else if (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_dev) != input.volume ||
             static_cast<uint64_t>(status.st_ino) != input.index) error = ESTALE;
    if (error == 0) return handle;
    SysClose(handle);
    SetIoError(error);
    return -1;
}

static void CloseOriginal() {
    if (OriginalHandle >= 0) SysClose(OriginalHandle);  // read only: its close loses nothing
    OriginalHandle = -1;
}

// A folder with the sticky bit lets only its owner and the file's owner rename over a
// file in it.
static bool RenameForbidden(const struct stat& target) {
    char folder[PATH_MAX];
    TargetFolder(folder);
    struct stat status;
    uid_t caller = geteuid();
    return stat(folder, &status) == 0 && (status.st_mode & S_ISVTX) && caller != 0 &&
           caller != status.st_uid && caller != target.st_uid;
}

// A new, empty file beside the target; -1, with the error pending, when the folder
// refuses it. If the run is stopped, the file is removed.
static int MakeTemp() {
    sigset_t previous;
    BlockTerminationSignals(&previous);
    InstallCleanupHandlers();
    size_t folderLength = FolderLength();
    memcpy(TempPath, TargetPath, folderLength);
    memcpy(TempPath + folderLength, TempName, sizeof TempName);
    int handle = SysMakeTemp(TempPath);
    int error = errno;
    if (handle < 0) TempPath[0] = '\0';
    RestoreSignals(&previous);
    if (handle < 0) SetIoError(error);
    return handle;
}

static void RemoveTemp() {
    sigset_t previous;
    BlockTerminationSignals(&previous);
    if (TempPath[0] != '\0') unlink(TempPath);
    TempPath[0] = '\0';
    RestoreSignals(&previous);
}

static bool RemoveBackup() {
    bool removed = SysUnlink(BackupPath) == 0;
    if (!removed) SetIoError(errno);
    BackupPath[0] = '\0';
    return removed;
}

// Saves the old content in a new file beside the target, safe on disk, before the
// first byte of the target changes.
static bool SaveBackup() {
    size_t folderLength = FolderLength();
    const char* name = TargetPath + folderLength;
    size_t nameLength = strlen(name);
    memcpy(BackupPath, TargetPath, folderLength);
    BackupPath[folderLength] = '.';
    memcpy(BackupPath + folderLength + 1, name, nameLength);
    memcpy(BackupPath + folderLength + 1 + nameLength, BackupSuffix, sizeof BackupSuffix);
    int handle = SysMakeTemp(BackupPath);
    if (handle < 0) {
        SetIoError(errno);
        BackupPath[0] = '\0';
        return false;
    }
    bool saved = WriteAll(handle, OldContent, OldLength);
    if (saved && SysFsync(handle) != 0) {
        SetIoError(errno);
        saved = false;
    }
    if (SysClose(handle) != 0 && saved) {
        SetIoError(errno);
        saved = false;
    }
    if (saved) saved = FlushFolder();
    if (!saved) RemoveBackup();
    return saved;
}

static void EndRewrite() {
    RewriteHandle = -1;
    RestoreSignals(&SignalsBeforeRewrite);
}

// Opens the file itself for the output, after its old content is safe in a backup.
static void StartRewrite(ByteFile& file, const FileIdentity& input) {
    struct stat status;
    int handle = OpenTarget(O_WRONLY, input, status);
    if (handle < 0) return;
    // From here until the rewritten file is safe on disk no signal that can be held off
    // is taken, so that only SIGKILL or a crash can interrupt the rewrite; then the
    // backup holds the old content.
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &SignalsBeforeRewrite);
    if (!SaveBackup()) {
        SysClose(handle);
        RestoreSignals(&SignalsBeforeRewrite);
        return;
    }
    if (SysTruncate(handle) != 0) {
        SetIoError(errno);
        SysClose(handle);
        RemoveBackup();
        RestoreSignals(&SignalsBeforeRewrite);
        return;
    }
    RewriteHandle = handle;
    file.handle = handle;
    file.inPlace = ByRewrite;
}

void OpenInPlace(ByteFile& file, const FileIdentity& input, const unsigned char* content, size_t length) {
    // Work on the file the path leads to, so that a symbolic link stays a link and the
    // new files lie on the same file system as the target.
    if (realpath(file.path, TargetPath) == nullptr) {
        SetIoError(errno);
        return;
    }
    // A file the caller may not write is refused as a direct create would refuse it,
    // rather than replaced behind its back through the folder's permissions.
    if (faccessat(AT_FDCWD, TargetPath, W_OK, AT_EACCESS) != 0) {
        SetIoError(errno);
        return;
    }
    if (FolderLength() + 1 + strlen(TargetPath + FolderLength()) + sizeof BackupSuffix > sizeof BackupPath) {
        SetIoError(ENAMETOOLONG);
        return;
    }
    OldContent = content;
    OldLength = length;
    struct stat target;
    OriginalHandle = OpenTarget(O_RDONLY, input, target);
    if (OriginalHandle < 0) return;
    int handle = MakeTemp();
    if (handle < 0) {
        CloseOriginal();
        return;
    }
    int error = RenameForbidden(target) ? EPERM : CarryMetadata(OriginalHandle, handle);
    if (error == 0) {
        file.handle = handle;
        file.inPlace = ByReplacement;
        return;
    }
    SysClose(handle);
    RemoveTemp();
    CloseOriginal();
    // Refused by the system, rather than not allowed to the caller: nothing more to try.
    // Nor may a file with other names be rewritten: they must keep the old content.
    if ((error != EPERM && error != EACCES) || target.st_nlink > 1) {
        SetIoError(error);
        return;
    }
    StartRewrite(file, input);
}

static void FinishReplacement(int handle) {
    // A write takes the set-user-ID bits and the capabilities from the file written;
    // they are given again. The original is replaced only by content that is already
    // safe on disk; on any failure here the temporary file is left for EndRun to remove.
    int error = CarryMetadata(OriginalHandle, handle);
    if (error == 0 && SysFsync(handle) != 0) error = errno;
    if (SysClose(handle) != 0 && error == 0) error = errno;
    CloseOriginal();
    if (error != 0) {
        SetIoError(error);
        return;
    }
    sigset_t previous;
    BlockTerminationSignals(&previous);
    bool renamed = SysRename(TempPath, TargetPath) == 0;
    if (renamed) TempPath[0] = '\0';
    else SetIoError(errno);
    RestoreSignals(&previous);
    if (renamed) FlushFolder();
}

static void FinishRewrite(int handle) {
    // The backup goes only once the new content is safe on disk; until then a failure
    // leaves EndRun to put the old content back.
    if (SysFsync(handle) != 0) {
        SetIoError(errno);
        return;
    }
    // Once flushed, the content is safe even if the close reports a failure.
    if (SysClose(handle) != 0) SetIoError(errno);
    RemoveBackup();
    EndRewrite();
}

void CloseInPlace(ByteFile& file) {
    int handle = file.handle;
    InPlaceWay way = file.inPlace;
    file.handle = -1;
    file.inPlace = NotInPlace;
    if (way == ByRewrite) FinishRewrite(handle);
    else FinishReplacement(handle);
}

// Puts the old content back after a failed rewrite. The backup is removed only once
// that is safe on disk; otherwise it stays, holding the old content.
static void RestoreOldContent() {
    bool restored = SysTruncate(RewriteHandle) == 0 && lseek(RewriteHandle, 0, SEEK_SET) == 0 &&
                    WriteAll(RewriteHandle, OldContent, OldLength) && SysFsync(RewriteHandle) == 0;
    if (SysClose(RewriteHandle) != 0) restored = false;
    if (restored) RemoveBackup();
    EndRewrite();
}

void DiscardReplacement() {
    if (RewriteHandle >= 0) RestoreOldContent();
    CloseOriginal();
    RemoveTemp();
}
