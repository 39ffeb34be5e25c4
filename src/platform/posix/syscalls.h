#pragma once
// Every system call that touches a data file passes through these, so that a test build
// can link its own versions and make any one of them fail or fall short.

#include <sys/stat.h>
#include <sys/types.h>

int SysOpen(const char* path, int flags, mode_t mode);
int SysMakeTemp(char* pattern);
int SysStat(const char* path, struct stat* status);  // links followed
int SysFstat(int handle, struct stat* status);
ssize_t SysRead(int handle, void* block, size_t count);
ssize_t SysWrite(int handle, const void* block, size_t count);
int SysFsync(int handle);
int SysClose(int handle);
int SysRename(const char* from, const char* to);
int SysUnlink(const char* path);
int SysTruncate(int handle);  // to length 0
// What an in-place conversion carries from the old file to the new one.
int SysFchown(int handle, uid_t owner, gid_t group);
int SysFchmod(int handle, mode_t mode);
ssize_t SysListAttributes(int handle, char* names, size_t size);
ssize_t SysGetAttribute(int handle, const char* name, void* value, size_t size);
int SysSetAttribute(int handle, const char* name, const void* value, size_t size);
int SysGetFlags(int handle, int* flags);
int SysSetFlags(int handle, int flags);
