/*
 * Each wrapper hands its arguments to one Linux or POSIX call and returns that call's result, with
 * errno as the call left it, so a caller checks for -1 and reads errno just as with the call
 * itself. A few of them fix an argument the call would otherwise take: the statx mask, the second
 * rename folder, or the flags.
 */
#include "syscalls.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

// openat reads mode only when flags create the file, so a caller that only opens may pass 0.
int SysOpenAt(int folder, const char* path, int flags, mode_t mode) { return openat(folder, path, flags, mode); }
int SysStatAt(int folder, const char* path, struct stat* status, int flags) {
    return fstatat(folder, path, status, flags);
}
ssize_t SysReadLinkAt(int folder, const char* path, char* target, size_t size) {
    return readlinkat(folder, path, target, size);
}
int SysStatx(int folder, const char* path, int flags, struct statx* status) {
    return statx(folder, path, flags, STATX_BASIC_STATS, status);
}
int SysFstat(int handle, struct stat* status) { return fstat(handle, status); }
ssize_t SysRead(int handle, void* block, size_t count) { return read(handle, block, count); }
ssize_t SysWrite(int handle, const void* block, size_t count) { return write(handle, block, count); }
int SysFsync(int handle) { return fsync(handle); }
int SysSyncFileSystem(int handle) { return syncfs(handle); }
int SysClose(int handle) { return close(handle); }
int SysTruncate(int handle) { return ftruncate(handle, 0); }
int SysRenameAt(int folder, const char* from, const char* to, unsigned flags) {
    // Both names are taken in the one folder, so a rename never moves an entry to another folder.
    return renameat2(folder, from, folder, to, flags);
}
int SysLinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return linkat(fromFolder, from, toFolder, to, flags);
}
// With flags 0, unlinkat removes only entries that are not folders; a folder gives EISDIR.
int SysUnlinkAt(int folder, const char* name) { return unlinkat(folder, name, 0); }
int SysSetLease(int handle, int type) { return fcntl(handle, F_SETLEASE, type); }
int SysGetLease(int handle) { return fcntl(handle, F_GETLEASE); }
int SysFchown(int handle, uid_t owner, gid_t group) { return fchown(handle, owner, group); }
int SysFchmod(int handle, mode_t mode) { return fchmod(handle, mode); }
ssize_t SysListAttributes(int handle, char* names, size_t size) { return flistxattr(handle, names, size); }
ssize_t SysGetAttribute(int handle, const char* name, void* value, size_t size) {
    return fgetxattr(handle, name, value, size);
}
int SysSetAttribute(int handle, const char* name, const void* value, size_t size) {
    // Flags 0 create the attribute, or replace one of the same name.
    return fsetxattr(handle, name, value, size, 0);
}
int SysRemoveAttribute(int handle, const char* name) { return fremovexattr(handle, name); }
int SysGetFlags(int handle, int* flags) { return ioctl(handle, FS_IOC_GETFLAGS, flags); }
// The ioctl reads the flags through a pointer, so the copy taken by value is passed by its
// address.
int SysSetFlags(int handle, int flags) { return ioctl(handle, FS_IOC_SETFLAGS, &flags); }
int SysGetFsAttributes(int handle, void* attributes) { return ioctl(handle, FS_IOC_FSGETXATTR, attributes); }
int SysSetFsAttributes(int handle, const void* attributes) { return ioctl(handle, FS_IOC_FSSETXATTR, attributes); }
