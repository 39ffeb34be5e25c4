// For programs that drive the scan alone and supply their own SysWrite: nothing else of
// the file layer is reached from the scan, so every other call ends the program.
#include <cstdlib>

#include "syscalls.h"

int SysOpenAt(int, const char*, int, mode_t) { abort(); }
int SysStatAt(int, const char*, struct stat*, int) { abort(); }
ssize_t SysReadLinkAt(int, const char*, char*, size_t) { abort(); }
int SysStatx(int, const char*, int, struct statx*) { abort(); }
int SysFstat(int, struct stat*) { abort(); }
ssize_t SysRead(int, void*, size_t) { abort(); }
int SysFsync(int) { abort(); }
int SysSyncFileSystem(int) { abort(); }
int SysClose(int) { abort(); }
int SysTruncate(int) { abort(); }
int SysRenameAt(int, const char*, const char*, unsigned) { abort(); }
int SysLinkAt(int, const char*, int, const char*, int) { abort(); }
int SysUnlinkAt(int, const char*) { abort(); }
int SysSetLease(int, int) { abort(); }
int SysGetLease(int) { abort(); }
int SysFchown(int, uid_t, gid_t) { abort(); }
int SysFchmod(int, mode_t) { abort(); }
ssize_t SysListAttributes(int, char*, size_t) { abort(); }
ssize_t SysGetAttribute(int, const char*, void*, size_t) { abort(); }
int SysSetAttribute(int, const char*, const void*, size_t) { abort(); }
int SysRemoveAttribute(int, const char*) { abort(); }
int SysGetFlags(int, int*) { abort(); }
int SysSetFlags(int, int) { abort(); }
int SysGetFsAttributes(int, void*) { abort(); }
int SysSetFsAttributes(int, const void*) { abort(); }
