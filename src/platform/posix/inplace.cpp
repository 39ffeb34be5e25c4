// Converting a file in place. The new content normally goes to a new file in the old
// one's folder, which is given everything else the old one has, and nothing more, and
// then takes its place in one exchange of names: until then the file is untouched, so a
// run stopped at any moment leaves it whole. Where a new file cannot be given all that
// the old one has (another owner, an attribute the caller may not set, a sticky folder
// that forbids the exchange), the file is rewritten where it stands instead, once its
// old content is safe in a backup beside it.
//
// Every step works on one handle of the file's folder, opened once, and on the file's
// name in it. A link, a folder or another file that another program puts in the way
// meanwhile is seen, and the run is refused rather than write anywhere but into the
// file it read; and the file must be as it was read up to the moment it is replaced or
// emptied, so that no change another program made to it meanwhile is lost.
#include "inplace.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

#include "syscalls.h"

// What was read; the folder that holds it, opened once, and its name there; and the file
// itself, open for reading, to compare and to carry what it has to the new file.
static FileIdentity Input;
static int FolderHandle = -1;
static char TargetName[NAME_MAX + 1];
static int OriginalHandle = -1;
static struct stat OriginalStatus;

// The new file while it is written, and its name while it has one. Where the file system
// can, it has none until the moment of the exchange, so that even a killed run leaves
// nothing behind; elsewhere it is named from the start, and removed by every signal that
// ends the process. The signal handler reads TempName, so it changes only while signals
// are held.
static int ReplacementHandle = -1;
static char TempName[NAME_MAX + 1];
// The new file as it was written, to see whether another program wrote to it too.
static struct stat Written;
static const char TempPrefix[] = ".mordrin-";

// While the file is rewritten: the file, its old content to put back if the rewrite
// fails, and the backup of that content beside it. Signals are held from the backup
// until the rewritten file is safe.
static int RewriteHandle = -1;
static const unsigned char* OldContent = nullptr;
static size_t OldLength = 0;
static char BackupName[NAME_MAX + 1];
static const char BackupInfix[] = ".mordrin-backup-";
static sigset_t SignalsBeforeRewrite;
static bool SignalsHeldForRewrite = false;

static void HoldSignals(sigset_t* previous) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, previous);
}

static void RestoreSignals(const sigset_t* previous) { sigprocmask(SIG_SETMASK, previous, nullptr); }

// Whether a signal's default action ends the process. SIGKILL cannot be caught.
static bool EndsTheProcess(int signalNumber) {
    switch (signalNumber) {
        case SIGKILL: case SIGSTOP: case SIGTSTP: case SIGTTIN: case SIGTTOU:
        case SIGCONT: case SIGCHLD: case SIGURG: case SIGWINCH:
            return false;
        default:
            return true;
    }
}

static void RemoveTempAndDie(int signalNumber) {
    if (TempName[0] != '\0') unlinkat(FolderHandle, TempName, 0);
    // The default action was restored on entry; the signal is delivered again when this
    // handler returns, so the process ends as the sender expects.
    raise(signalNumber);
}

static void InstallCleanupHandlers() {
    struct sigaction action {};
    action.sa_handler = RemoveTempAndDie;
    action.sa_flags = SA_RESETHAND;
    sigfillset(&action.sa_mask);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction current {};
        // A signal the caller chose to ignore (nohup, a script's trap) stays ignored. The
        // C library keeps a few signals for itself, and refuses them here.
        if (EndsTheProcess(signalNumber) && sigaction(signalNumber, nullptr, &current) == 0 &&
            current.sa_handler != SIG_IGN) {
            sigaction(signalNumber, &action, nullptr);
        }
    }
}

// Sets name to prefix followed by six random letters and digits; false when that is
// longer than a name may be.
static bool RandomName(char (&name)[NAME_MAX + 1], const char* prefix) {
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t RandomLength = 6;
    size_t prefixLength = strlen(prefix);
    if (prefixLength + RandomLength > NAME_MAX) return false;
    unsigned char random[RandomLength];
    // Without the system's random numbers, a clock and a count do: a name that is taken
    // is only tried again.
    if (getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static unsigned count = 0;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t mixed = (static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32)) +
                         0x9E3779B97F4A7C15ULL * ++count;
        for (unsigned char& byte : random) byte = static_cast<unsigned char>(mixed >>= 8);
    }
    memcpy(name, prefix, prefixLength);
    for (size_t at = 0; at < RandomLength; ++at) name[prefixLength + at] = Letters[random[at] % (sizeof Letters - 1)];
    name[prefixLength + RandomLength] = '\0';
    return true;
}

// The deepest chain of links that the system itself follows.
constexpr int MostLinks = 40;

// Opens the folder that holds the file path leads to, as FolderHandle, and notes the
// file's name there. Links are followed as the system would follow them, but one at a
// time, so that the owner of each is known. False, with the error pending, on failure.
static bool OpenTargetFolder(const char* path, std::vector<uid_t>& linkOwners) {
    std::string rest = path;
    int folder = SysOpenAt(AT_FDCWD, rest[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    int error = folder < 0 ? errno : 0;
    size_t at = 0;
    int links = 0;
    while (error == 0) {
        at = rest.find_first_not_of('/', at);
        if (at == std::string::npos) {
            error = EISDIR;
            break;
        }
        size_t end = std::min(rest.find('/', at), rest.size());
        std::string part = rest.substr(at, end - at);
        bool last = rest.find_first_not_of('/', end) == std::string::npos;
        struct stat status;
        if (SysStatAt(folder, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        } else if (S_ISLNK(status.st_mode)) {
            char target[PATH_MAX];
            ssize_t length = SysReadLinkAt(folder, part.c_str(), target, sizeof target);
            if (length < 0) error = errno;
            else if (length == 0) error = ENOENT;
            else if (static_cast<size_t>(length) == sizeof target || ++links > MostLinks) error = ELOOP;
            if (error != 0) break;
            linkOwners.push_back(status.st_uid);
            rest = std::string(target, static_cast<size_t>(length)) + rest.substr(end);
            at = 0;
            if (target[0] == '/') {
                close(folder);
                folder = SysOpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
                if (folder < 0) error = errno;
            }
        } else if (last) {
            if (part.size() > NAME_MAX) error = ENAMETOOLONG;
            else memcpy(TargetName, part.c_str(), part.size() + 1);
            break;
        } else {
            // Not followed if it has become a link since it was looked at.
            int next = SysOpenAt(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (next < 0) error = errno;
            close(folder);
            folder = next;
            at = end;
        }
    }
    // Opened for reading too, which flushing it to disk and listing it need.
    if (error == 0) {
        FolderHandle = SysOpenAt(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (FolderHandle < 0) error = errno;
    }
    if (folder >= 0) close(folder);
    if (error != 0) SetIoError(error);
    return error == 0;
}

// A link on the way to the file is followed only if root, the caller or the file's owner
// made it. Another user may have put a link there to have the caller, root above all,
// convert a file that user may not write.
static bool LinksTrusted(const std::vector<uid_t>& linkOwners, uid_t fileOwner) {
    return std::all_of(linkOwners.begin(), linkOwners.end(),
                       [fileOwner](uid_t owner) { return owner == 0 || owner == geteuid() || owner == fileOwner; });
}

static bool SameFileAsRead(const struct stat& status) {
    return S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_dev) == Input.volume &&
           static_cast<uint64_t>(status.st_ino) == Input.index;
}

// The very file that was read, and nobody has written it or changed anything of it since.
static bool UnchangedSinceRead(const struct stat& status) {
    return SameFileAsRead(status) && status.st_size == Input.size && TimeOf(status.st_mtim) == Input.modified &&
           TimeOf(status.st_ctim) == Input.changed;
}

// 0 when the open file is the very file that was read, unchanged; otherwise the error
// number to report. Fills status.
static int CheckUnchanged(int handle, struct stat& status) {
    if (SysFstat(handle, &status) != 0) return errno;
    return UnchangedSinceRead(status) ? 0 : ESTALE;
}

// Opens the file by its name in the folder, without following a link put there, and
// makes sure it is the very file that was read, unchanged; fills status. -1, with the
// error pending, if not.
static int OpenTarget(int flags, struct stat& status) {
    // Not blocking: a FIFO put at the name must not hold the run.
    int handle = SysOpenAt(FolderHandle, TargetName, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
    if (handle < 0) {
        SetIoError(errno);
        return -1;
    }
    int error = CheckUnchanged(handle, status);
    if (error == 0) return handle;
    SysClose(handle);
    SetIoError(error);
    return -1;
}

// An append-only or immutable file may not be emptied, nor replaced.
static bool ForbidsChange(int handle) {
    int flags = 0;
    return SysGetFlags(handle, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

// What the name of a backup of the file begins with: .NAME.mordrin-backup-
using BackupPrefix = char[NAME_MAX + sizeof BackupInfix + 2];
static size_t MakeBackupPrefix(BackupPrefix& prefix) {
    return static_cast<size_t>(snprintf(prefix, sizeof prefix, ".%s%s", TargetName, BackupInfix));
}

// A backup beside the file means that an earlier run was stopped while it rewrote the
// file, which may now hold only part of its new content: the user must decide first.
static int FindBackup() {
    BackupPrefix prefix;
    size_t prefixLength = MakeBackupPrefix(prefix);
    int handle = SysOpenAt(FolderHandle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    DIR* folder = handle < 0 ? nullptr : fdopendir(handle);
    if (folder == nullptr) {
        int error = errno;
        if (handle >= 0) SysClose(handle);
        return error;
    }
    int error = 0;
    errno = 0;
    while (const dirent* entry = readdir(folder)) {
        if (strncmp(entry->d_name, prefix, prefixLength) == 0) error = EEXIST;
    }
    if (error == 0) error = errno;
    closedir(folder);
    return error;
}

// A folder with the sticky bit lets only its owner and the file's owner replace a file
// in it; root may do so anywhere.
static bool ReplaceForbidden(const struct stat& target) {
    struct stat folder;
    uid_t caller = geteuid();
    return SysFstat(FolderHandle, &folder) == 0 && (folder.st_mode & S_ISVTX) && caller != 0 &&
           caller != folder.st_uid && caller != target.st_uid;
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
static int TakeLease() {
    if (SysSetLease(OriginalHandle, F_RDLCK) == 0) return 0;
    return errno == EAGAIN ? EBUSY : errno;
}

static bool LeaseBroken() { return SysGetLease(OriginalHandle) != F_RDLCK; }

static void ReleaseLease() {
    SysSetLease(OriginalHandle, F_UNLCK);
    sigset_t lease;
    sigemptyset(&lease);
    sigaddset(&lease, SIGIO);
    const struct timespec now {};
    while (sigtimedwait(&lease, nullptr, &now) == SIGIO) {}
}

// Whether another program has the file open for writing, as far as the system tells.
static bool HeldOpenForWriting() {
    sigset_t previous;
    HoldSignals(&previous);
    int lease = TakeLease();
    if (lease == 0) ReleaseLease();
    RestoreSignals(&previous);
    return lease == EBUSY;
}

// The file systems that cannot make a file without a name say so in one of these ways.
static bool NoUnnamedFiles(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == ENOENT || error == EINVAL;
}

// A file without a name is given one through /proc (or directly by a caller with
// CAP_DAC_READ_SEARCH, which cannot be foreseen); without /proc it is named from the
// start.
static bool CanNameLater(int handle) {
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    struct stat status;
    return SysStatAt(AT_FDCWD, path, &status, 0) == 0;
}

// A new, empty file in the folder, for the caller alone: without a name where the file
// system allows, otherwise with a new name in TempName. -1, with the error pending, when
// the folder refuses it.
static int NewFile() {
    int handle = SysOpenAt(FolderHandle, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (handle >= 0 && CanNameLater(handle)) return handle;
    if (handle >= 0) {
        SysClose(handle);
        handle = -1;
    } else if (!NoUnnamedFiles(errno)) {
        SetIoError(errno);
        return -1;
    }
    sigset_t previous;
    HoldSignals(&previous);
    InstallCleanupHandlers();
    int error = EEXIST;
    for (int attempt = 0; handle < 0 && error == EEXIST && attempt < 100; ++attempt) {
        RandomName(TempName, TempPrefix);
        handle = SysOpenAt(FolderHandle, TempName, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle < 0) error = errno;
    }
    if (handle < 0) TempName[0] = '\0';
    RestoreSignals(&previous);
    if (handle < 0) SetIoError(error);
    return handle;
}

static void RemoveTempName() {
    sigset_t previous;
    HoldSignals(&previous);
    if (TempName[0] != '\0') SysUnlinkAt(FolderHandle, TempName);
    TempName[0] = '\0';
    RestoreSignals(&previous);
}

// Error numbers by which a file system says that it has no such kind of rename.
static bool NoSuchRename(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Renames TempName to name unless name is taken; 0 or the error number.
static int RenameTempWithoutReplacing(const char* name) {
    if (SysRenameAt(FolderHandle, TempName, name, RENAME_NOREPLACE) == 0) return 0;
    if (!NoSuchRename(errno)) return errno;
    struct stat status;
    if (SysStatAt(FolderHandle, name, &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return SysRenameAt(FolderHandle, TempName, name, 0) == 0 ? 0 : errno;
}

// Gives the unnamed file the name; 0 or the error number.
static int LinkUnnamed(int handle, const char* name) {
    if (SysLinkAt(handle, "", FolderHandle, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    return SysLinkAt(AT_FDCWD, path, FolderHandle, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Gives the file from NewFile a new name beginning with prefix, in name, replacing
// nothing; a named one loses its temporary name. Called with signals held. False, with
// the error pending, on failure.
static bool NameNewFile(int handle, const char* prefix, char (&name)[NAME_MAX + 1]) {
    bool named = TempName[0] != '\0';
    int error = EEXIST;
    for (int attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
        if (!RandomName(name, prefix)) error = ENAMETOOLONG;
        else error = named ? RenameTempWithoutReplacing(name) : LinkUnnamed(handle, name);
    }
    if (error != 0) {
        name[0] = '\0';
        SetIoError(error);
        return false;
    }
    if (named) TempName[0] = '\0';
    return true;
}

// A new name in the folder, a rename or a removal survives a crash only once the folder
// itself is flushed. A file system that cannot flush a folder keeps nothing there to
// flush.
static bool FlushFolder() {
    if (SysFsync(FolderHandle) == 0 || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return true;
    SetIoError(errno);
    return false;
}

static bool RemoveBackup() {
    bool removed = SysUnlinkAt(FolderHandle, BackupName) == 0;
    if (!removed) SetIoError(errno);
    BackupName[0] = '\0';
    return removed;
}

// Saves the old content beside the file, complete and safe on disk before it has the
// name that says what it is. It gets the file's group and permissions as far as the
// caller may give them, so that whoever may read the file may read its backup.
static bool SaveBackup(const struct stat& target) {
    int handle = NewFile();
    if (handle < 0) return false;
    bool saved = WriteAll(handle, OldContent, OldLength);
    if (saved) {
        SysFchown(handle, static_cast<uid_t>(-1), target.st_gid);
        SysFchmod(handle, target.st_mode & 0777);
    }
    if (saved && SysFsync(handle) != 0) {
        SetIoError(errno);
        saved = false;
    }
    BackupPrefix prefix;
    MakeBackupPrefix(prefix);
    if (saved) saved = NameNewFile(handle, prefix, BackupName);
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
static int RewriteRefused(const struct stat& target) {
    if (target.st_nlink > 1) return EMLINK;
    if (target.st_mode & (S_ISUID | S_ISGID)) return EPERM;
    if (SysGetAttribute(OriginalHandle, "security.capability", nullptr, 0) >= 0) return EPERM;
    return errno == ENODATA || errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
}

// Opens the file itself for the output, after its old content is safe in a backup.
static void StartRewrite(ByteFile& file, const struct stat& target) {
    if (int error = RewriteRefused(target)) {
        SetIoError(error);
        return;
    }
    // From here until the rewritten file is safe on disk no signal that can be held off
    // is taken, so that only SIGKILL or a crash can interrupt the rewrite; then the
    // backup holds the old content.
    HoldSignals(&SignalsBeforeRewrite);
    SignalsHeldForRewrite = true;
    // Appending, so that what another program appends while the file is rewritten goes
    // after what has been written, instead of under the next block.
    struct stat status;
    int handle = OpenTarget(O_WRONLY | O_APPEND, status);
    if (handle < 0 || !SaveBackup(target)) {
        if (handle >= 0) SysClose(handle);
        return;
    }
    // Saving the backup took a while: the file must still be as it was read.
    int error = CheckUnchanged(handle, status);
    if (error == 0 && SysTruncate(handle) != 0) error = errno;
    if (error != 0) {
        SetIoError(error);
        SysClose(handle);
        if (RemoveBackup()) FlushFolder();
        return;
    }
    RewriteHandle = handle;
    file.handle = handle;
    file.inPlace = ByRewrite;
}

void OpenInPlace(ByteFile& file, const FileIdentity& input, const unsigned char* content, size_t length) {
    Input = input;
    OldContent = content;
    OldLength = length;
    std::vector<uid_t> linkOwners;
    if (!OpenTargetFolder(file.path, linkOwners)) return;
    // A file the caller may not write is refused as a direct create would refuse it,
    // rather than replaced behind its back through the folder's permissions.
    if (faccessat(FolderHandle, TargetName, W_OK, AT_EACCESS) != 0) {
        SetIoError(errno);
        return;
    }
    struct stat& target = OriginalStatus;
    OriginalHandle = OpenTarget(O_RDONLY, target);
    if (OriginalHandle < 0) return;
    int error = !LinksTrusted(linkOwners, target.st_uid) || ForbidsChange(OriginalHandle) ? EPERM
                : HeldOpenForWriting()                                                    ? EBUSY
                                                                                          : FindBackup();
    if (error != 0) {
        SetIoError(error);
        return;
    }
    int handle = NewFile();
    if (handle < 0) return;
    error = ReplaceForbidden(target) ? EPERM : CarryMetadata(OriginalHandle, handle);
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
    StartRewrite(file, target);
}

// The old file must still be at its name, as it was read.
static bool StillAsRead() {
    struct stat original, named;
    return SysFstat(OriginalHandle, &original) == 0 && UnchangedSinceRead(original) &&
           SysStatAt(FolderHandle, TargetName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFileAsRead(named);
}

// After the exchange the old file is at TempName; nobody may have written it, nor given
// it another mode or owner, in the moment between the last look and the exchange. (The
// exchange itself sets its change time, which therefore tells nothing here.)
static bool CameOutAsRead() {
    struct stat original, named;
    return SysFstat(OriginalHandle, &original) == 0 && original.st_size == Input.size &&
           TimeOf(original.st_mtim) == Input.modified && original.st_mode == OriginalStatus.st_mode &&
           original.st_uid == OriginalStatus.st_uid && original.st_gid == OriginalStatus.st_gid &&
           SysStatAt(FolderHandle, TempName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFileAsRead(named);
}

// Puts the new file, now at TempName, in the old one's place if the old one is still as
// it was read, and removes the old one. Where the file system can exchange two names in
// one step, the old file that came out is looked at once more, and put back if another
// program wrote it in between or is about to (the lease is broken); elsewhere (FAT) a
// plain rename follows the last look. Called with signals held.
static bool Exchange(bool leased) {
    if (!StillAsRead() || (leased && LeaseBroken())) {
        SetIoError(ESTALE);
        return false;
    }
    if (SysRenameAt(FolderHandle, TempName, TargetName, RENAME_EXCHANGE) != 0) {
        if (!NoSuchRename(errno)) {
            SetIoError(errno);
            return false;
        }
        // The last look comes as close to the rename as it can.
        if (!StillAsRead() || (leased && LeaseBroken())) {
            SetIoError(ESTALE);
            return false;
        }
        if (SysRenameAt(FolderHandle, TempName, TargetName, 0) != 0) {
            SetIoError(errno);
            return false;
        }
        TempName[0] = '\0';
        return true;
    }
    if (!CameOutAsRead() || (leased && LeaseBroken())) {
        // What another program wrote goes back to the name; the new file, back at
        // TempName, is removed with it, unless a program found and wrote it at the name
        // meanwhile. Should the exchange back fail, the changed file keeps the temporary
        // name rather than be removed.
        struct stat back;
        if (SysRenameAt(FolderHandle, TempName, TargetName, RENAME_EXCHANGE) != 0 ||
            SysStatAt(FolderHandle, TempName, &back, AT_SYMLINK_NOFOLLOW) != 0 || back.st_size != Written.st_size ||
            TimeOf(back.st_mtim) != TimeOf(Written.st_mtim)) {
            TempName[0] = '\0';
        }
        SetIoError(ESTALE);
        return false;
    }
    if (SysUnlinkAt(FolderHandle, TempName) != 0) {
        SetIoError(errno);
        return false;
    }
    TempName[0] = '\0';
    return true;
}

static bool SwapIn() {
    int lease = TakeLease();
    if (lease == EBUSY) {
        SetIoError(EBUSY);
        return false;
    }
    bool swapped = Exchange(lease == 0);
    if (lease == 0) ReleaseLease();
    return swapped;
}

static void FinishReplacement() {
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
    ReplacementHandle = -1;
    if (SysClose(handle) != 0 && named) {
        SetIoError(errno);
        named = false;
    }
    bool swapped = named && SwapIn();
    RestoreSignals(&previous);
    if (swapped) FlushFolder();
}

static void ReleaseRewriteSignals() {
    if (SignalsHeldForRewrite) RestoreSignals(&SignalsBeforeRewrite);
    SignalsHeldForRewrite = false;
}

static void FinishRewrite() {
    // The backup goes only once the new content is safe on disk; until then a failure
    // leaves EndRun to put the old content back.
    if (SysFsync(RewriteHandle) != 0) {
        SetIoError(errno);
        return;
    }
    // Once flushed, the content is safe even if the close reports a failure. Should
    // another program have put another file at the name meanwhile, the file read is
    // converted all the same, but has no name any more: that is reported.
    struct stat named;
    if (SysStatAt(FolderHandle, TargetName, &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameFileAsRead(named)) {
        SetIoError(ESTALE);
    }
    if (SysClose(RewriteHandle) != 0) SetIoError(errno);
    RewriteHandle = -1;
    if (RemoveBackup()) FlushFolder();
    ReleaseRewriteSignals();
}

void CloseInPlace(ByteFile& file) {
    InPlaceWay way = file.inPlace;
    file.handle = -1;
    file.inPlace = NotInPlace;
    if (way == ByRewrite) FinishRewrite();
    else FinishReplacement();
}

// Puts the old content back after a failed rewrite. The backup is removed only once
// that is safe on disk; otherwise it stays, holding the old content.
static void RestoreOldContent() {
    bool restored = SysTruncate(RewriteHandle) == 0 && lseek(RewriteHandle, 0, SEEK_SET) == 0 &&
                    WriteAll(RewriteHandle, OldContent, OldLength) && SysFsync(RewriteHandle) == 0;
    if (SysClose(RewriteHandle) != 0) restored = false;
    RewriteHandle = -1;
    if (restored && RemoveBackup()) FlushFolder();
}

void DiscardReplacement() {
    if (RewriteHandle >= 0) RestoreOldContent();
    if (ReplacementHandle >= 0) SysClose(ReplacementHandle);
    ReplacementHandle = -1;
    RemoveTempName();
    if (OriginalHandle >= 0) SysClose(OriginalHandle);  // read only: its close loses nothing
    OriginalHandle = -1;
    if (FolderHandle >= 0) SysClose(FolderHandle);
    FolderHandle = -1;
    // A stop requested during the rewrite takes effect now.
    ReleaseRewriteSignals();
}
