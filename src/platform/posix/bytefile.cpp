// The plain file calls: open, create, size, read, write, close.
#include "inplace.h"
#include "syscalls.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int PendingIoError = 0;

void SetIoError(int error) { PendingIoError = error != 0 ? error : EIO; }

int TakeIoError() {
    int error = PendingIoError;
    PendingIoError = 0;
    return error;
}

void BindFile(ByteFile& file, const char* path) {
    file.path = path;
    file.handle = -1;
    file.inPlace = NotInPlace;
}

static FileIdentity IdentityFrom(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), S_ISREG(status.st_mode)};
}

void OpenExisting(ByteFile& file) {
    int handle = SysOpenAt(AT_FDCWD, file.path, O_RDONLY | O_CLOEXEC | O_NOCTTY, 0);
    if (handle < 0) {
        SetIoError(errno);
        return;
    }
    // Opening a folder for reading succeeds on POSIX, but a folder is no file to convert.
    int error = 0;
    struct stat status;
    if (SysFstat(handle, &status) != 0) error = errno;
    else if (S_ISDIR(status.st_mode)) error = EISDIR;
    if (error != 0) {
        SysClose(handle);
        SetIoError(error);
        return;
    }
    file.handle = handle;
    file.identity = IdentityFrom(status);
}

void CreateOrEmptyFile(ByteFile& file) {
    // Write-only, because on a FIFO read-write would never wait for a reader.
    int handle = SysOpenAt(AT_FDCWD, file.path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
    if (handle < 0) {
        SetIoError(errno);
        return;
    }
    file.handle = handle;
}

bool IdentityOfPath(const char* path, FileIdentity& identity) {
    struct stat status;
    if (SysStatAt(AT_FDCWD, path, &status, 0) != 0 || !S_ISREG(status.st_mode)) return false;
    identity = IdentityFrom(status);
    return true;
}

int64_t FileSize(ByteFile& file) {
    struct stat status;
    if (SysFstat(file.handle, &status) != 0) {
        SetIoError(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) return 0;
    file.identity.size = status.st_size;
    file.identity.modified = TimeOf(status.st_mtim);
    file.identity.changed = TimeOf(status.st_ctim);
    return static_cast<int64_t>(status.st_size);
}

int64_t ReadUpTo(ByteFile& file, void* block, size_t count) {
    auto* next = static_cast<char*>(block);
    size_t total = 0;
    while (total < count) {
        ssize_t got = SysRead(file.handle, next + total, count - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            SetIoError(errno);
            return -1;
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(total);
}

void ReadBlock(ByteFile& file, void* block, size_t count) {
    int64_t got = ReadUpTo(file, block, count);
    if (got >= 0 && static_cast<size_t>(got) < count) SetIoError(ReadShortfall);
}

bool WriteAll(int handle, const void* block, size_t count) {
    auto* next = static_cast<const char*>(block);
    do {
        ssize_t written = SysWrite(handle, next, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            SetIoError(errno);
            return false;
        }
        // A request that makes no progress would otherwise be repeated for ever.
        if (written == 0 && count > 0) {
            SetIoError(WriteShortfall);
            return false;
        }
        next += written;
        count -= static_cast<size_t>(written);
    } while (count > 0);
    return true;
}

void WriteBlock(ByteFile& file, const void* block, size_t count) { WriteAll(file.handle, block, count); }

void CloseFile(ByteFile& file) {
    if (file.inPlace != NotInPlace) {
        CloseInPlace(file);
        return;
    }
    if (SysClose(file.handle) != 0) SetIoError(errno);
    file.handle = -1;
}
