// Converting a file in place: where the new content goes, and what is refused.
//
// The promise: the file that was read gets the converted content, or keeps its old one;
// nothing is written anywhere else, a change another program made meanwhile is never
// overwritten, nobody gains a right to the file, and nothing is left that running the
// same command again would make worse.
//
// Normally the new content goes to a new file in the old one's folder, which is given
// everything else the old one has, and nothing more, and then takes its place in one
// exchange of names (replace.cpp): until then the file is untouched, so a run stopped at
// any moment leaves it whole. Where a new file cannot be given all that the old one has
// (another owner, an attribute the caller may not set, a sticky folder that forbids the
// exchange, a file mounted over its name), the file is rewritten where it stands
// instead, once its old content is safe in a backup beside it (rewrite.cpp).
//
// Every step works on one handle of the file's folder, found by the walk (walk.cpp) and
// opened once, and on the file's name in it. A link, a folder or another file that
// another program puts in the way meanwhile is seen, and the run is refused rather than
// write anywhere but into the file it read; and the file must be as it was read up to the
// moment it is replaced or emptied, so that no change another program made to it
// meanwhile is lost. What is refused is refused before anything is made in the folder.
#include "inplace.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

#include "syscalls.h"

FileIdentity Input;
const unsigned char* OldContent = nullptr;
size_t OldLength = 0;
Route Target;
int OriginalHandle = -1;
struct stat OriginalStatus;

// The input's route when it was opened guarded, which a run whose output is the same path
// takes over, and that path.
static Route InputRoute;
static const char* InputPath = nullptr;

void HoldSignals(sigset_t* previous) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, previous);
}

void RestoreSignals(const sigset_t* previous) { sigprocmask(SIG_SETMASK, previous, nullptr); }

bool SameFileAsRead(const struct stat& status) {
    return S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_dev) == Input.volume &&
           static_cast<uint64_t>(status.st_ino) == Input.index;
}

bool UnchangedSinceRead(const struct stat& status) {
    return SameFileAsRead(status) && status.st_size == Input.size && TimeOf(status.st_mtim) == Input.modified &&
           TimeOf(status.st_ctim) == Input.changed;
}

static const char ChangedMeanwhile[] =
    "another program changed it since it was read; its change is kept. Run the command again once it is done";
static const char ReplacedMeanwhile[] =
    "another file, link or FIFO was put at its name since it was read, and is left as it is";

// An overlay file system copies a file up from its lower layer when it is first opened
// for writing, which gives it a new change time and nothing else. Such a file is still
// the one that was read if it still holds what was read, with the same owner and mode.
static bool CopiedUpUnchanged(const struct stat& now) {
    struct statfs system;
    if (!SameFileAsRead(now) || now.st_size != Input.size || TimeOf(now.st_mtim) != Input.modified ||
        now.st_mode != OriginalStatus.st_mode || now.st_uid != OriginalStatus.st_uid ||
        now.st_gid != OriginalStatus.st_gid || fstatfs(OriginalHandle, &system) != 0 ||
        system.f_type != OVERLAYFS_SUPER_MAGIC) {
        return false;
    }
    int handle = SysOpenAt(Target.folder, Target.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (handle < 0) return false;
    std::vector<unsigned char> content(OldLength + 1);
    ByteFile file;
    file.handle = handle;
    int pending = PendingIoError;
    int64_t got = ReadUpTo(file, content.data(), content.size());
    PendingIoError = pending;
    struct stat after;
    bool same = got == static_cast<int64_t>(OldLength) && memcmp(content.data(), OldContent, OldLength) == 0 &&
                SysFstat(handle, &after) == 0 && after.st_ino == now.st_ino &&
                TimeOf(after.st_ctim) == TimeOf(now.st_ctim);
    SysClose(handle);
    if (same) Input.changed = TimeOf(now.st_ctim);
    return same;
}

int CheckUnchanged(int handle, struct stat& status) {
    if (SysFstat(handle, &status) != 0) return errno;
    if (UnchangedSinceRead(status) || CopiedUpUnchanged(status)) return 0;
    SetIoError(ESTALE, "%s", SameFileAsRead(status) ? ChangedMeanwhile : ReplacedMeanwhile);
    return ESTALE;
}

int OpenTarget(int flags, struct stat& status) {
    // Not following a link, nor waiting: a FIFO put at the name, or a lease another
    // program holds, must not hold the run.
    int handle = SysOpenAt(Target.folder, Target.name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (handle < 0) {
        int error = errno;
        if (error == ELOOP || error == ENOENT || error == ENXIO || error == EISDIR) SetIoError(error, ReplacedMeanwhile);
        else if (error == EWOULDBLOCK) SetIoError(error, "another program holds a lease on it; run the command again later");
        else SetIoError(error);
        return -1;
    }
    int error = CheckUnchanged(handle, status);
    if (error == 0) return handle;
    SysClose(handle);
    if (PendingIoError == 0) SetIoError(error);
    return -1;
}

// Opened for reading only when a flush needs it: a folder that may be written and
// searched but not listed cannot be opened so.
static int FolderFlushHandle = -1;

bool FlushFolder() {
    if (FolderFlushHandle < 0) FolderFlushHandle = SysOpenAt(Target.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (FolderFlushHandle >= 0) {
        if (SysFsync(FolderFlushHandle) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return true;
        SetIoError(errno);
        return false;
    }
    // Such a folder is flushed with the rest of its file system.
    if (errno == EACCES && SysSyncFileSystem(OriginalHandle) == 0) return true;
    SetIoError(errno);
    return false;
}

// How long a lease another program holds on the input may keep the run waiting, in
// steps: the system asks it to let go at the first try.
constexpr int LeaseWaitSteps = 20;
constexpr long LeaseWaitStep = 50'000'000;  // nanoseconds

static const char* KindOf(mode_t mode) {
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a regular file";
}

// A file with holes, parts never written that read as zero bytes, is no text file;
// another user could make one a few blocks long and terabytes in size, to have the run
// read that much into memory and write it back in full, where quotas do not hold root.
static bool HasHoles(int handle, const struct stat& status) {
    off_t hole = lseek(handle, 0, SEEK_HOLE);
    // The look moves the file's position, from which it is then read.
    if (lseek(handle, 0, SEEK_SET) != 0) {
        SetIoError(errno);
        return true;
    }
    if (hole < 0 || hole >= status.st_size) return false;
    RefuseWith("it has holes, parts never written that read as zero bytes, as no text file has: converting it would "
               "fill them, and could take far more room than it takes now");
    return true;
}

void OpenInputGuarded(ByteFile& file) {
    InputPath = file.path;
    if (!WalkTo(file.path, true, InputRoute)) return;
    const struct stat& found = InputRoute.file;
    if (S_ISDIR(found.st_mode)) {
        SetIoError(EISDIR);
        return;
    }
    std::string untrusted = UntrustedLink(InputRoute, found.st_uid);
    if (!untrusted.empty()) {
        RefuseWith("%s", untrusted.c_str());
        return;
    }
    // Not even opened: a device may act on an open, and a FIFO would wait for a writer.
    if (!S_ISREG(found.st_mode)) {
        RefuseWith("it is %s, and only a regular file is converted in place", KindOf(found.st_mode));
        return;
    }
    int handle = -1;
    for (int step = 0; handle < 0; ++step) {
        handle = SysOpenAt(InputRoute.folder, InputRoute.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
        if (handle >= 0) break;
        if (errno != EWOULDBLOCK || step == LeaseWaitSteps) {
            if (errno == EWOULDBLOCK) {
                RefuseWith("another program holds a lease on it and did not let go within a second; run the command again later");
            } else if (errno == ELOOP) {
                RefuseWith("%s", ReplacedMeanwhile);
            } else {
                SetIoError(errno);
            }
            return;
        }
        const struct timespec pause {0, LeaseWaitStep};
        nanosleep(&pause, nullptr);
    }
    struct stat opened;
    if (SysFstat(handle, &opened) != 0 || opened.st_dev != found.st_dev || opened.st_ino != found.st_ino) {
        SysClose(handle);
        RefuseWith("%s", ReplacedMeanwhile);
        return;
    }
    if (!NoBackupInTheWay(InputRoute, handle, opened) || HasHoles(handle, opened)) {
        SysClose(handle);
        return;
    }
    file.handle = handle;
    file.identity = {static_cast<uint64_t>(opened.st_dev), static_cast<uint64_t>(opened.st_ino), true};
}

static bool SameText(const char* one, const char* other) { return one != nullptr && strcmp(one, other) == 0; }

// An append-only or immutable file may be neither emptied nor replaced.
static bool FileForbidsChange(int handle) {
    int flags = 0;
    if (SysGetFlags(handle, &flags) != 0) return false;
    if (flags & FS_APPEND_FL) RefuseWith("it is append-only (chattr +a): it can be added to, not rewritten");
    else if (flags & FS_IMMUTABLE_FL) RefuseWith("it is immutable (chattr +i): it cannot be changed");
    return (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// A folder that is append-only keeps every name made in it, and an immutable one takes
// none: a new file could not take the old one's place, nor a backup be removed.
static bool FolderForbidsChange() {
    struct statx status;
    if (SysStatx(Target.folder, "", AT_EMPTY_PATH, &status) != 0) return false;
    uint64_t known = status.stx_attributes_mask, set = status.stx_attributes;
    if (known & set & STATX_ATTR_APPEND) {
        RefuseWith("its folder is append-only (chattr +a), which would keep every file made there: nothing was made");
    } else if (known & set & STATX_ATTR_IMMUTABLE) {
        RefuseWith("its folder is immutable (chattr +i), so no file can take its place");
    }
    return (known & set & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
}

// A file mounted over its name cannot be replaced: it is rewritten.
static bool MountedOver() {
    struct statx status;
    return SysStatx(OriginalHandle, "", AT_EMPTY_PATH, &status) == 0 &&
           (status.stx_attributes_mask & status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// A folder with the sticky bit lets only its owner and the file's owner replace a file
// in it; root may do so anywhere.
static bool StickyFolderForbidsReplacing() {
    struct stat folder;
    uid_t caller = geteuid();
    return SysFstat(Target.folder, &folder) == 0 && (folder.st_mode & S_ISVTX) && caller != 0 &&
           caller != folder.st_uid && caller != OriginalStatus.st_uid;
}

// Another program that has the file open for writing may write to it at any moment, also
// after it has been replaced, and what it writes then is lost with the old file: such a
// file is not converted. The system tells the file's owner and root through a lease,
// where the file system has leases; others cannot know. While a read lease is held,
// another program's open of the file for writing waits, and breaks the lease. The
// system tells of the break with SIGIO, which must not end the run: the lease is held
// only while signals are held, and a SIGIO it caused is taken before they are let go.
// Returns 0 with the lease held, EBUSY when another program has the file open for
// writing, another error number when there is no knowing.
int TakeLease() {
    if (SysSetLease(OriginalHandle, F_RDLCK) == 0) return 0;
    return errno == EAGAIN ? EBUSY : errno;
}

bool LeaseBroken() { return SysGetLease(OriginalHandle) != F_RDLCK; }

void ReleaseLease() {
    SysSetLease(OriginalHandle, F_UNLCK);
    sigset_t lease;
    sigemptyset(&lease);
    sigaddset(&lease, SIGIO);
    const struct timespec now {};
    while (sigtimedwait(&lease, nullptr, &now) == SIGIO) {}
}

const char HeldOpenReason[] =
    "another program has it open for writing (as a service keeps its log): what it wrote after the conversion "
    "would be lost. Run the command again once it has closed the file";

static bool HeldOpenForWriting() {
    sigset_t previous;
    HoldSignals(&previous);
    int lease = TakeLease();
    if (lease == 0) ReleaseLease();
    RestoreSignals(&previous);
    if (lease == EBUSY) RefuseWith("%s", HeldOpenReason);
    return lease == EBUSY;
}

void OpenInPlace(ByteFile& file, const FileIdentity& input, const unsigned char* content, size_t length) {
    Input = input;
    OldContent = content;
    OldLength = length;
    // The same path leads where the input's guarded walk went; another path is walked
    // anew, by the same rules.
    if (SameText(InputPath, file.path) && InputRoute.folder >= 0) {
        Target = InputRoute;
        InputRoute.folder = -1;
    } else if (!WalkTo(file.path, true, Target)) {
        return;
    }
    // A file the caller may not write is refused as a direct create would refuse it,
    // rather than replaced behind its back through the folder's permissions.
    if (faccessat(Target.folder, Target.name, W_OK, AT_EACCESS) != 0) {
        SetIoError(errno, "you may not write it (%s)", strerror(errno));
        return;
    }
    OriginalHandle = OpenTarget(O_RDONLY, OriginalStatus);
    if (OriginalHandle < 0) return;
    std::string untrusted = UntrustedLink(Target, OriginalStatus.st_uid);
    if (!untrusted.empty()) {
        RefuseWith("%s", untrusted.c_str());
        return;
    }
    if (FileForbidsChange(OriginalHandle) || FolderForbidsChange() || HeldOpenForWriting() ||
        !NoBackupInTheWay(Target, OriginalHandle, OriginalStatus)) {
        return;
    }
    if (MountedOver() || StickyFolderForbidsReplacing()) {
        StartRewrite(file);
        return;
    }
    int handle = NewFile();
    if (handle < 0) return;
    int error = CarryMetadata(OriginalHandle, handle);
    if (error == 0) {
        ReplacementHandle = handle;
        file.handle = handle;
        file.inPlace = ByReplacement;
        return;
    }
    SysClose(handle);
    RemoveTempName();
    // Refused by the system, rather than not allowed to the caller: nothing more to try.
    if (error != EPERM && error != EACCES) {
        SetIoError(error);
        return;
    }
    StartRewrite(file);
}

void CloseInPlace(ByteFile& file) {
    InPlaceWay way = file.inPlace;
    file.handle = -1;
    file.inPlace = NotInPlace;
    if (way == ByRewrite) FinishRewrite();
    else FinishReplacement();
}

void DiscardReplacement() {
    UndoRewrite(false);
    if (ReplacementHandle >= 0) SysClose(ReplacementHandle);
    ReplacementHandle = -1;
    RemoveTempName();
    if (OriginalHandle >= 0) SysClose(OriginalHandle);  // read only: its close loses nothing
    OriginalHandle = -1;
    if (FolderFlushHandle >= 0) SysClose(FolderFlushHandle);
    FolderFlushHandle = -1;
    CloseRoute(Target);
    CloseRoute(InputRoute);
    // A stop requested during the rewrite takes effect now.
    ReleaseRewriteSignals();
}
