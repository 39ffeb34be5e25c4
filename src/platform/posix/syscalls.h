#pragma once
// Every system call that touches a data file or its folder passes through these, so that
// a test build can link its own versions and make any one of them fail, fall short, or
// have another program's change happen just before it. A folder of AT_FDCWD means the
// path is taken as it is.

#include <sys/stat.h>
#include <sys/types.h>

int SysOpenAt(int folder, const char* path, int flags, mode_t mode);
int SysStatAt(int folder, const char* path, struct stat* status, int flags);
// statx, for what stat does not tell: the append-only, immutable and mount-root
// attributes, which it also tells of a folder opened only to walk through it.
int SysStatx(int folder, const char* path, int flags, struct statx* status);
ssize_t SysReadLinkAt(int folder, const char* path, char* target, size_t size);
int SysFstat(int handle, struct stat* status);
ssize_t SysRead(int handle, void* block, size_t count);
ssize_t SysWrite(int handle, const void* block, size_t count);
int SysFsync(int handle);
// syncfs: flushes the whole file system that holds the open file.
int SysSyncFileSystem(int handle);
int SysClose(int handle);
int SysTruncate(int handle);  // to length 0
// renameat2: flags 0, RENAME_EXCHANGE or RENAME_NOREPLACE.
int SysRenameAt(int folder, const char* from, const char* to, unsigned flags);
int SysLinkAt(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int SysUnlinkAt(int folder, const char* name);
// fcntl's F_SETLEASE and F_GETLEASE.
int SysSetLease(int handle, int type);
int SysGetLease(int handle);
// What an in-place conversion carries from the old file to the new one.
int SysFchown(int handle, uid_t owner, gid_t group);
int SysFchmod(int handle, mode_t mode);
ssize_t SysListAttributes(int handle, char* names, size_t size);
ssize_t SysGetAttribute(int handle, const char* name, void* value, size_t size);
int SysSetAttribute(int handle, const char* name, const void* value, size_t size);
int SysRemoveAttribute(int handle, const char* name);
int SysGetFlags(int handle, int* flags);
int SysSetFlags(int handle, int flags);
// The extended inode attributes (struct fsxattr): flags, extent size hints, project id.
int SysGetFsAttributes(int handle, void* attributes);
int SysSetFsAttributes(int handle, const void* attributes);
