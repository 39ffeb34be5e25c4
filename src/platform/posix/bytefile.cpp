// The plain file calls: open, create, size, read, write, close; and the pending error
// with the reason the user is told.
#include "inplace.h"
#include "syscalls.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

int PendingIoError = 0;
// Why the pending failure happened, where the file layer knows more than the error
// number says; empty otherwise.
static char PendingReason[1024];

void SetIoError(int error) {
    PendingIoError = error != 0 ? error : EIO;
    PendingReason[0] = '\0';
}

static void SetReason(const char* format, va_list arguments) {
    vsnprintf(PendingReason, sizeof PendingReason, format, arguments);
}

void SetIoError(int error, const char* format, ...) {
    SetIoError(error);
    va_list arguments;
    va_start(arguments, format);
    SetReason(format, arguments);
    va_end(arguments);
}

void RefuseWith(const char* format, ...) {
    PendingIoError = RunRefused;
    va_list arguments;
    va_start(arguments, format);
    SetReason(format, arguments);
    va_end(arguments);
}

void Refuse(const char* reason) { RefuseWith("%s", reason); }

int TakeIoError() {
    int error = PendingIoError;
    PendingIoError = 0;
    return error;
}

const char* FailureReason(int error) {
    if (PendingReason[0] != '\0') return PendingReason;
    if (error == ReadShortfall) return "the file ended before its size: another program made it shorter while it was read";
    if (error == WriteShortfall) return "the system took none of a write";
    return strerror(error);
}

std::string UserName(uid_t user) {
    // Read by the program itself: the C library's look-up needs shared libraries that a
    // static program does not have.
    std::string number = std::to_string(user);
    if (FILE* users = fopen("/etc/passwd", "re")) {
        char line[1024];
        while (fgets(line, sizeof line, users) != nullptr) {
            char* name = strtok(line, ":");
            strtok(nullptr, ":");
            const char* id = strtok(nullptr, ":");
            if (name != nullptr && id != nullptr && number == id) {
                fclose(users);
                return name;
            }
        }
        fclose(users);
    }
    return number;
}

void BindFile(ByteFile& file, const char* path) {
    file.path = path;
    file.handle = -1;
    file.inPlace = NotInPlace;
}

static FileIdentity IdentityFrom(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino), S_ISREG(status.st_mode)};
}

void OpenExisting(ByteFile& file, bool inPlace) {
    if (inPlace) {
        OpenInputGuarded(file);
        return;
    }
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
    if (S_ISREG(status.st_mode)) CheckInputHasNoBackup(file.path, handle, status);
    if (PendingIoError != 0) {
        SysClose(handle);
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
    if (SysStatAt(AT_FDCWD, path, &status, 0) != 0) return false;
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

// The attribute files of these file systems state a size that only bounds what they hold.
static bool StatesSizesItDoesNotHold(int handle) {
    struct statfs system;
    if (fstatfs(handle, &system) != 0) return false;
    switch (static_cast<unsigned long>(system.f_type)) {
        case SYSFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC: case SECURITYFS_MAGIC:
            return true;
        default:
            return false;
    }
}

size_t ReadBlock(ByteFile& file, void* block, size_t count) {
    int64_t got = ReadUpTo(file, block, count);
    if (got < 0) return 0;
    if (static_cast<size_t>(got) < count && !StatesSizesItDoesNotHold(file.handle)) SetIoError(ReadShortfall);
    return static_cast<size_t>(got);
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

void WriteBlock(ByteFile& file, const void* block, size_t count) {
    if (WriteAll(file.handle, block, count)) return;
    // An output of its own keeps what was written before the failure; a file rewritten
    // in place gets its old content back at once, so that the reason can say how that
    // went; a replaced file was never touched.
    if (file.inPlace == NotInPlace) {
        std::string cause = FailureReason(PendingIoError);
        SetIoError(PendingIoError, "%s; the output holds only part of the converted content", cause.c_str());
    } else if (file.inPlace == ByRewrite) {
        UndoRewrite(true);
    }
}

void CloseFile(ByteFile& file) {
    if (file.inPlace != NotInPlace) {
        CloseInPlace(file);
        return;
    }
    if (SysClose(file.handle) != 0) SetIoError(errno);
    file.handle = -1;
}
