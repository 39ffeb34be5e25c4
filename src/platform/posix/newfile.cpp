// The files an in-place conversion makes beside the old one, and their names: the new
// file, which where the file system can has no name until it takes the old one's place,
// so that even a killed run leaves nothing behind, and elsewhere is named
// .mordrin-XXXXXX from the start and removed by every signal that ends the process; and
// the backup of a rewrite, .NAME.mordrin-backup.
//
// A backup's name follows from the file's alone, so that one look at one name tells
// whether a file has one, however large its folder, and a folder that may not be listed
// does not matter. A name too long to take the suffix is shortened, keeping its start
// and adding a check number of the whole name, so that each file keeps a backup name of
// its own: .START~0123456789abcdef.mordrin-backup.
#include "inplace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "syscalls.h"

char TempName[NAME_MAX + 1];
const char TempPrefix[] = ".mordrin-";
static const char BackupSuffix[] = ".mordrin-backup";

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
    if (TempName[0] != '\0') unlinkat(Target.folder, TempName, 0);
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

// Sets name to prefix followed by six random letters and digits.
static void RandomName(char (&name)[NAME_MAX + 1], const char* prefix) {
    static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t RandomLength = 6;
    size_t prefixLength = strlen(prefix);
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

int NewFile() {
    int handle = SysOpenAt(Target.folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (handle >= 0 && CanNameLater(handle)) return handle;
    if (handle >= 0) {
        SysClose(handle);
        handle = -1;
    } else if (!NoUnnamedFiles(errno)) {
        SetIoError(errno, "no new file can be made in its folder (%s)", strerror(errno));
        return -1;
    }
    sigset_t previous;
    HoldSignals(&previous);
    InstallCleanupHandlers();
    int error = EEXIST;
    for (int attempt = 0; handle < 0 && error == EEXIST && attempt < 100; ++attempt) {
        RandomName(TempName, TempPrefix);
        handle = SysOpenAt(Target.folder, TempName, O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (handle < 0) error = errno;
    }
    if (handle < 0) TempName[0] = '\0';
    RestoreSignals(&previous);
    if (handle < 0) SetIoError(error, "no new file can be made in its folder (%s)", strerror(error));
    return handle;
}

void RemoveTempName() {
    sigset_t previous;
    HoldSignals(&previous);
    if (TempName[0] != '\0') SysUnlinkAt(Target.folder, TempName);
    TempName[0] = '\0';
    RestoreSignals(&previous);
}

bool NoSuchRename(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// Renames TempName to name unless name is taken; 0 or the error number.
static int RenameTempWithoutReplacing(const char* name) {
    if (SysRenameAt(Target.folder, TempName, name, RENAME_NOREPLACE) == 0) return 0;
    if (!NoSuchRename(errno)) return errno;
    struct stat status;
    if (SysStatAt(Target.folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return SysRenameAt(Target.folder, TempName, name, 0) == 0 ? 0 : errno;
}

// Gives the file from NewFile the name, by renaming it where it has one (named); 0 or
// the error number.
static int GiveName(int handle, const char* name, bool named) {
    if (named) return RenameTempWithoutReplacing(name);
    if (SysLinkAt(handle, "", Target.folder, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", handle);
    return SysLinkAt(AT_FDCWD, path, Target.folder, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool NameNewFile(int handle, const char* prefix, char (&name)[NAME_MAX + 1]) {
    bool named = TempName[0] != '\0';
    int error = EEXIST;
    for (int attempt = 0; error == EEXIST && attempt < 100; ++attempt) {
        RandomName(name, prefix);
        error = GiveName(handle, name, named);
    }
    if (error == 0) {
        if (named) TempName[0] = '\0';
        return true;
    }
    name[0] = '\0';
    SetIoError(error);
    return false;
}

bool NameNewFileExactly(int handle, const char* name) {
    bool named = TempName[0] != '\0';
    int error = GiveName(handle, name, named);
    if (error == 0) {
        if (named) TempName[0] = '\0';
        return true;
    }
    struct stat there;
    if (error == EEXIST && SysStatAt(Target.folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0) {
        SetIoError(error, "it must be rewritten where it stands, with its backup named %s, but something owned by %s "
                          "has that name: nothing was changed. Remove it, or ask its owner to", name,
                   UserName(there.st_uid).c_str());
    } else {
        SetIoError(error);
    }
    return false;
}

// A check number of a name (64-bit FNV-1a): the same name always gives the same number.
static uint64_t CheckNumber(const char* name) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (; *name != '\0'; ++name) hash = (hash ^ static_cast<unsigned char>(*name)) * 0x100000001b3ULL;
    return hash;
}

void BackupNameOf(const char* name, char (&backup)[NAME_MAX + 1]) {
    size_t length = strlen(name);
    // A dot in front, the suffix behind.
    if (1 + length + strlen(BackupSuffix) <= NAME_MAX) {
        snprintf(backup, sizeof backup, ".%s%s", name, BackupSuffix);
        return;
    }
    // Room for the dot, the start, a tilde and sixteen hex digits, and the suffix; the start
    // is cut where no UTF-8 character is split.
    size_t keep = NAME_MAX - 1 - 1 - 16 - strlen(BackupSuffix);
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    snprintf(backup, sizeof backup, ".%.*s~%016llx%s", static_cast<int>(keep), name,
             static_cast<unsigned long long>(CheckNumber(name)), BackupSuffix);
}

bool IsBackupName(const char* name) {
    size_t length = strlen(name), suffix = strlen(BackupSuffix);
    return length > suffix + 1 && name[0] == '.' && strcmp(name + length - suffix, BackupSuffix) == 0;
}

const char SeeAfterACrash[] = "see \"AFTER A CRASH\" in mordrin(1)";

bool NoBackupInTheWay(const Route& route, int handle, const struct stat& file) {
    if (IsBackupName(route.name)) {
        RefuseWith("it is the backup of a conversion that was cut short, which holds a file's old content: put it "
                   "back into its file, or remove it (%s)", SeeAfterACrash);
        return false;
    }
    char backup[NAME_MAX + 1];
    BackupNameOf(route.name, backup);
    struct stat status;
    if (SysStatAt(route.folder, backup, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return true;
        SetIoError(errno, "whether its backup %s lies beside it cannot be told (%s)", backup, strerror(errno));
        return false;
    }
    // A FIFO, a link or a folder at that name is no backup; only a rewrite, which would
    // need the name, is refused for it.
    if (!S_ISREG(status.st_mode)) return true;
    // One that its owner could not have made by converting the file is suspect: it may
    // have been put there to have someone write it into the file.
    if (CouldHaveMadeBackup(handle, file, status)) {
        RefuseWith("a backup of a conversion that was cut short lies beside it, %s (owned by %s): the file may be "
                   "empty or cut off. Put the backup back into the file, or remove it once the file is right (%s)",
                   backup, UserName(status.st_uid).c_str(), SeeAfterACrash);
    } else {
        RefuseWith("a file named like its backup lies beside it, %s, but its owner %s may not write the file, so it "
                   "is no backup of a conversion of it: do not put it into the file. Remove it, or have it removed (%s)",
                   backup, UserName(status.st_uid).c_str(), SeeAfterACrash);
    }
    return false;
}

void CheckInputHasNoBackup(const char* path, int handle, const struct stat& opened) {
    // Found again by its path; where the path cannot be walked (a name of /proc for a file
    // no longer in any folder), there is no folder to look in.
    Route route;
    if (!WalkTo(path, false, route)) {
        TakeIoError();
        return;
    }
    if (route.file.st_dev == opened.st_dev && route.file.st_ino == opened.st_ino) NoBackupInTheWay(route, handle, opened);
    CloseRoute(route);
}
