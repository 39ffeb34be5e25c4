#include "syscalls.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#include <unistd.h>

int SysOpen(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
int SysMakeTemp(char* pattern) { return mkostemp(pattern, O_CLOEXEC); }
int SysStat(const char* path, struct stat* status) { return stat(path, status); }
int SysFstat(int handle, struct stat* status) { return fstat(handle, status); }
ssize_t SysRead(int handle, void* block, size_t count) { return read(handle, block, count); }
ssize_t SysWrite(int handle, const void* block, size_t count) { return write(handle, block, count); }
int SysFsync(int handle) { return fsync(handle); }
int SysClose(int handle) { return close(handle); }
int SysRename(const char* from, const char* to) { return rename(from, to); }
int SysUnlink(const char* path) { return unlink(path); }
int SysTruncate(int handle) { return ftruncate(handle, 0); }
int SysFchown(int handle, uid_t owner, gid_t group) { return fchown(handle, owner, group); }
int SysFchmod(int handle, mode_t mode) { return fchmod(handle, mode); }
ssize_t SysListAttributes(int handle, char* names, size_t size) { return flistxattr(handle, names, size); }
ssize_t SysGetAttribute(int handle, const char* name, void* value, size_t size) {
    return fgetxattr(handle, name, value, size);
}
int SysSetAttribute(int handle, const char* name, const void* value, size_t size) {
    return fsetxattr(handle, name, value, size, 0);
}
int SysGetFlags(int handle, int* flags) { return ioctl(handle, FS_IOC_GETFLAGS, flags); }
int SysSetFlags(int handle, int flags) { return ioctl(handle, FS_IOC_SETFLAGS, &flags); }
