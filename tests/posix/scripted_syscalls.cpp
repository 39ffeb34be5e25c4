// The scripted POSIX system calls, and the script in memory that a forked child shares.
#include "scripted_syscalls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <sys/mman.h>
#include <unistd.h>

#include "syscalls.h"

// Made on first call as an anonymous shared mapping, so a child forked after that call and its
// parent see the same counters and results; a failed mmap aborts, since nothing could be scripted.
SyscallScript& Script() {
    static auto* shared = static_cast<SyscallScript*>(mmap(nullptr, sizeof(SyscallScript),
        PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) abort();
    return *shared;
}

// Sets errno and returns -1, the form in which each refused call reports its scripted error.
static int Refused(int error) {
    errno = error;
    return -1;
}

// With exchange, both names swap files in one step; otherwise to is replaced. Neither result is
// checked.
void SwapNames(const char* from, const char* to, bool exchange) {
    if (exchange) renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE);
    else rename(from, to);
}

// What another program is still to write, and to which file: a program that opened the
// file for writing while the run held a lease on it waits until the run lets go, and
// then writes to the file that it found at the name when it began. It appends a line, or
// rewrites the file with every l made L and puts its times back, as a careless tool that
// keeps times might.
static int WaitingFile = -1;
static bool WaitingAppends = false;

// Called until it succeeds: the /proc link of the O_PATH handle reaches the very file found in
// WriteTo, even if its name has since gone to another file. While the run's lease stands, the
// non-blocking open fails with EWOULDBLOCK and the write stays waiting; any other failure aborts.
void WriteWaiting() {
    if (WaitingFile < 0) return;
    char found[64];
    snprintf(found, sizeof found, "/proc/self/fd/%d", WaitingFile);
    int handle = open(found, O_RDWR | O_NONBLOCK | O_CLOEXEC | (WaitingAppends ? O_APPEND : 0));
    if (handle < 0 && errno == EWOULDBLOCK) return;
    struct stat before;
    if (handle < 0 || fstat(handle, &before) != 0) abort();
    std::string bytes = "appended line\n";
    if (!WaitingAppends) {
        // Rewriting reads the whole current content instead of appending the fixed line.
        bytes.resize(static_cast<size_t>(before.st_size));
        if (pread(handle, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) abort();
        for (char& byte : bytes)
            if (byte == 'l') byte = 'L';
    }
    ssize_t written = WaitingAppends ? write(handle, bytes.data(), bytes.size()) : pwrite(handle, bytes.data(), bytes.size(), 0);
    // Puts back the access and modification times from before the write; the change time still
    // moves, as futimens cannot set it.
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    if (written != static_cast<ssize_t>(bytes.size()) || (!WaitingAppends && futimens(handle, times) != 0)) abort();
    close(handle);
    // Resetting to -1 turns later calls into no-ops until the next WriteTo.
    close(WaitingFile);
    WaitingFile = -1;
}

void WriteTo(const char* path, bool append) {
    // O_PATH holds the file itself without opening its content; the first attempt to write follows
    // at once.
    WaitingFile = open(path, O_PATH | O_CLOEXEC);
    WaitingAppends = append;
    if (WaitingFile < 0) abort();
    WriteWaiting();
}

void ChangeMode(const char* path, unsigned mode) {
    if (chmod(path, mode) != 0) abort();
}

int SysOpenAt(int folder, const char* path, int flags, mode_t mode) {
    // An open that only finds a folder or file on the way is a look, not an open of its
    // content.
    bool makes = (flags & O_TMPFILE) == O_TMPFILE || (flags & O_EXCL) != 0;
    // O_PATH is checked first, then creation: O_TMPFILE shares a bit with O_DIRECTORY, so its
    // whole mask is compared. For example, O_WRONLY|O_CREAT|O_EXCL counts as CallMakeTemp.
    int how = Scripted((flags & O_PATH) != 0 ? CallOpenPath : makes ? CallMakeTemp : CallOpen);
    // A scripted result of 0 lets the real call through; any other value is the errno to report.
    return how != 0 ? Refused(how) : openat(folder, path, flags, mode);
}

int SysStatAt(int folder, const char* path, struct stat* status, int flags) {
    // Stat, statx and readlink share CallStat, so one script step counts all three.
    int how = Scripted(CallStat);
    return how != 0 ? Refused(how) : fstatat(folder, path, status, flags);
}

int SysStatx(int folder, const char* path, int flags, struct statx* status) {
    int how = Scripted(CallStat);
    // Only the basic statistics are requested.
    return how != 0 ? Refused(how) : statx(folder, path, flags, STATX_BASIC_STATS, status);
}

ssize_t SysReadLinkAt(int folder, const char* path, char* target, size_t size) {
    int how = Scripted(CallStat);
    return how != 0 ? Refused(how) : readlinkat(folder, path, target, size);
}

int SysFstat(int handle, struct stat* status) {
    int how = Scripted(CallFstat);
    return how != 0 ? Refused(how) : fstat(handle, status);
}

ssize_t SysRead(int handle, void* block, size_t count) {
    int how = Scripted(CallRead);
    // EarlyEnd reports end of file although bytes remain; Partly halves the request, so 4096 reads
    // at most 2048.
    if (how == EarlyEnd) return 0;
    if (how == Partly) count /= 2;
    else if (how != 0) return Refused(how);
    return read(handle, block, count);
}

ssize_t SysWrite(int handle, const void* block, size_t count) {
    SyscallScript& script = Script();
    // Each request size is recorded before the script is consulted, refused ones included, up to
    // MaxRecordedWrites; later ones go unrecorded.
    if (script.writeCount < MaxRecordedWrites) script.writeSizes[script.writeCount++] = count;
    int how = Scripted(CallWrite);
    // NoProgress reports zero bytes written with no error.
    if (how == NoProgress) return 0;
    if (how == Partly) count /= 2;
    else if (how != 0) return Refused(how);
    return write(handle, block, count);
}

int SysFsync(int handle) {
    int how = Scripted(CallFsync);
    return how != 0 ? Refused(how) : fsync(handle);
}

int SysSyncFileSystem(int handle) {
    // Shares CallFsync with SysFsync, so the script counts both kinds of sync together.
    int how = Scripted(CallFsync);
    return how != 0 ? Refused(how) : syncfs(handle);
}

int SysClose(int handle) {
    // A failing close still closes, as close(2) does on Linux.
    int closed = close(handle);
    int how = Scripted(CallClose);
    return how != 0 ? Refused(how) : closed;
}

int SysRenameAt(int folder, const char* from, const char* to, unsigned flags) {
    int how = Scripted(CallRename);
    // Both names are taken in the same folder.
    return how != 0 ? Refused(how) : renameat2(folder, from, folder, to, flags);
}

int SysLinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    int how = Scripted(CallLink);
    return how != 0 ? Refused(how) : linkat(fromFolder, from, toFolder, to, flags);
}

int SysUnlinkAt(int folder, const char* name) {
    int how = Scripted(CallUnlink);
    // Flags 0 removes only names that are not folders.
    return how != 0 ? Refused(how) : unlinkat(folder, name, 0);
}

int SysSetLease(int handle, int type) {
    int how = Scripted(CallLease);
    // Setting and getting a lease share CallLease.
    return how != 0 ? Refused(how) : fcntl(handle, F_SETLEASE, type);
}

int SysGetLease(int handle) {
    int how = Scripted(CallLease);
    return how != 0 ? Refused(how) : fcntl(handle, F_GETLEASE);
}

int SysTruncate(int handle) {
    int how = Scripted(CallTruncate);
    // The file is always cut to zero length.
    return how != 0 ? Refused(how) : ftruncate(handle, 0);
}

int SysFchown(int handle, uid_t owner, gid_t group) {
    int how = Scripted(CallOwner);
    // Ignored reports success without changing the owner, as a file system without ownership
    // would.
    if (how == Ignored) return 0;
    return how != 0 ? Refused(how) : fchown(handle, owner, group);
}

int SysFchmod(int handle, mode_t mode) {
    int how = Scripted(CallMode);
    return how != 0 ? Refused(how) : fchmod(handle, mode);
}

ssize_t SysListAttributes(int handle, char* names, size_t size) {
    int how = Scripted(CallListAttributes);
    return how != 0 ? Refused(how) : flistxattr(handle, names, size);
}

ssize_t SysGetAttribute(int handle, const char* name, void* value, size_t size) {
    int how = Scripted(CallGetAttribute);
    return how != 0 ? Refused(how) : fgetxattr(handle, name, value, size);
}

int SysSetAttribute(int handle, const char* name, const void* value, size_t size) {
    int how = Scripted(CallSetAttribute);
    // Flags 0 creates the attribute or replaces its value.
    return how != 0 ? Refused(how) : fsetxattr(handle, name, value, size, 0);
}

int SysRemoveAttribute(int handle, const char* name) {
    int how = Scripted(CallRemoveAttribute);
    return how != 0 ? Refused(how) : fremovexattr(handle, name);
}

int SysGetFlags(int handle, int* flags) {
    int how = Scripted(CallGetFlags);
    return how != 0 ? Refused(how) : ioctl(handle, FS_IOC_GETFLAGS, flags);
}

int SysSetFlags(int handle, int flags) {
    int how = Scripted(CallSetFlags);
    // The ioctl takes a pointer, so the local copy of flags is passed.
    return how != 0 ? Refused(how) : ioctl(handle, FS_IOC_SETFLAGS, &flags);
}

int SysGetFsAttributes(int handle, void* attributes) {
    int how = Scripted(CallGetFsAttributes);
    // The buffer is passed through untyped as the kernel's fsxattr, which holds the project id and
    // extent size hint.
    return how != 0 ? Refused(how) : ioctl(handle, FS_IOC_FSGETXATTR, attributes);
}

int SysSetFsAttributes(int handle, const void* attributes) {
    int how = Scripted(CallSetFsAttributes);
    return how != 0 ? Refused(how) : ioctl(handle, FS_IOC_FSSETXATTR, attributes);
}
