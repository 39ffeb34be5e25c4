// For programs that drive the scan alone and supply their own SysWrite: nothing else of
// the file layer is reached from the scan, so every other call ends the program.
#include <cstdlib>

#include "syscalls.h"

int SysOpen(const char*, int, mode_t) { abort(); }
int SysMakeTemp(char*) { abort(); }
int SysStat(const char*, struct stat*) { abort(); }
int SysFstat(int, struct stat*) { abort(); }
ssize_t SysRead(int, void*, size_t) { abort(); }
int SysFsync(int) { abort(); }
int SysClose(int) { abort(); }
int SysRename(const char*, const char*) { abort(); }
int SysUnlink(const char*) { abort(); }
int SysTruncate(int) { abort(); }
int SysFchown(int, uid_t, gid_t) { abort(); }
int SysFchmod(int, mode_t) { abort(); }
ssize_t SysListAttributes(int, char*, size_t) { abort(); }
ssize_t SysGetAttribute(int, const char*, void*, size_t) { abort(); }
int SysSetAttribute(int, const char*, const void*, size_t) { abort(); }
int SysGetFlags(int, int*) { abort(); }
int SysSetFlags(int, int) { abort(); }
