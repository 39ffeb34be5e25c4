// The scripted POSIX system calls, and the script in memory that a forked child shares.
#include "scripted_syscalls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <sys/mman.h>
#include <unistd.h>

#include "syscalls.h"

SyscallScript& Script() {
    static auto* shared = static_cast<SyscallScript*>(mmap(nullptr, sizeof(SyscallScript),
        PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    if (shared == MAP_FAILED) abort();
    return *shared;
}

static int Refused(int error) {
    errno = error;
    return -1;
}

int SysOpen(const char* path, int flags, mode_t mode) {
    int how = Scripted(CallOpen);
    return how != 0 ? Refused(how) : open(path, flags, mode);
}

int SysMakeTemp(char* pattern) {
    int how = Scripted(CallMakeTemp);
    return how != 0 ? Refused(how) : mkostemp(pattern, O_CLOEXEC);
}

int SysStat(const char* path, struct stat* status) {
    int how = Scripted(CallStat);
    return how != 0 ? Refused(how) : stat(path, status);
}

int SysFstat(int handle, struct stat* status) {
    int how = Scripted(CallFstat);
    return how != 0 ? Refused(how) : fstat(handle, status);
}

ssize_t SysRead(int handle, void* block, size_t count) {
    int how = Scripted(CallRead);
    if (how == EarlyEnd) return 0;
    if (how == Partly) count /= 2;
    else if (how != 0) return Refused(how);
    return read(handle, block, count);
}

ssize_t SysWrite(int handle, const void* block, size_t count) {
    SyscallScript& script = Script();
    if (script.writeCount < MaxRecordedWrites) script.writeSizes[script.writeCount++] = count;
    int how = Scripted(CallWrite);
    if (how == NoProgress) return 0;
    if (how == Partly) count /= 2;
    else if (how != 0) return Refused(how);
    return write(handle, block, count);
}

int SysFsync(int handle) {
    int how = Scripted(CallFsync);
    return how != 0 ? Refused(how) : fsync(handle);
}

int SysClose(int handle) {
    // A failing close still closes, as close(2) does on Linux.
    int closed = close(handle);
    int how = Scripted(CallClose);
    return how != 0 ? Refused(how) : closed;
}

int SysRename(const char* from, const char* to) {
    int how = Scripted(CallRename);
    return how != 0 ? Refused(how) : rename(from, to);
}

int SysUnlink(const char* path) {
    int how = Scripted(CallUnlink);
    return how != 0 ? Refused(how) : unlink(path);
}

int SysTruncate(int handle) {
    int how = Scripted(CallTruncate);
    return how != 0 ? Refused(how) : ftruncate(handle, 0);
}

int SysFchown(int handle, uid_t owner, gid_t group) {
    int how = Scripted(CallOwner);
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
    return how != 0 ? Refused(how) : fsetxattr(handle, name, value, size, 0);
}

int SysGetFlags(int handle, int* flags) {
    int how = Scripted(CallGetFlags);
    return how != 0 ? Refused(how) : ioctl(handle, FS_IOC_GETFLAGS, flags);
}

int SysSetFlags(int handle, int flags) {
    int how = Scripted(CallSetFlags);
    return how != 0 ? Refused(how) : ioctl(handle, FS_IOC_SETFLAGS, &flags);
}
