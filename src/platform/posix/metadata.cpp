// What a file is besides its content: owner and group, mode, extended attributes (which
// hold its access control list, security label and capabilities) and inode flags. A new
// file that takes an old one's place must carry all of it.
#include "inplace.h"

#include <cerrno>
#include <cstring>
#include <linux/fs.h>
#include <vector>

#include "syscalls.h"

// The file system stores no such thing; a file on it cannot have lost one.
static bool Unsupported(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY; }

// Flags that would forbid writing the new file or putting it in place. A file that has
// them cannot be converted in place anyway: the caller could not write it.
constexpr int BlockingFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

static int CarryFlags(int from, int to) {
    int wanted = 0, present = 0;
    if (SysGetFlags(from, &wanted) != 0) return Unsupported(errno) ? 0 : errno;
    wanted &= ~BlockingFlags;
    if (SysGetFlags(to, &present) != 0) return Unsupported(errno) ? 0 : errno;
    if (present == wanted || SysSetFlags(to, wanted) == 0) return 0;
    return Unsupported(errno) ? 0 : errno;
}

// Reads one attribute's value; present is false when the file has no such attribute
// (any more). A value that grows between asking its size and reading it is asked for
// again.
static int ReadAttribute(int handle, const char* name, std::vector<char>& value, bool& present) {
    for (;;) {
        ssize_t size = SysGetAttribute(handle, name, nullptr, 0);
        if (size >= 0) {
            value.resize(static_cast<size_t>(size));
            size = SysGetAttribute(handle, name, value.data(), value.size());
        }
        if (size >= 0) {
            value.resize(static_cast<size_t>(size));
            present = true;
            return 0;
        }
        if (errno == ERANGE) continue;
        present = false;
        return errno == ENODATA ? 0 : errno;
    }
}

static int CarryAttributes(int from, int to) {
    std::vector<char> names;
    ssize_t length;
    for (;;) {
        length = SysListAttributes(from, nullptr, 0);
        if (length > 0) {
            names.resize(static_cast<size_t>(length));
            length = SysListAttributes(from, names.data(), names.size());
        }
        if (length >= 0) break;
        if (errno != ERANGE) return Unsupported(errno) ? 0 : errno;
    }
    std::vector<char> value, existing;
    // The names come one after the other, each ended by a zero byte.
    for (const char* name = names.data(); name < names.data() + length; name += strlen(name) + 1) {
        bool present = false, there = false;
        if (int error = ReadAttribute(from, name, value, present)) return error;
        if (!present) continue;
        if (int error = ReadAttribute(to, name, existing, there); error != 0 && !Unsupported(error)) return error;
        if (there && existing == value) continue;
        if (SysSetAttribute(to, name, value.data(), value.size()) != 0 && !Unsupported(errno)) return errno;
    }
    return 0;
}

int CarryMetadata(int from, int to) {
    struct stat original, now;
    if (SysFstat(from, &original) != 0 || SysFstat(to, &now) != 0) return errno;
    if (int error = CarryFlags(from, to)) return error;
    // The owner goes first, since changing it clears the set-user-ID and set-group-ID
    // bits; the mode then; the attributes last, since the access control list must
    // agree with the mode and a change of owner drops the capabilities.
    bool ownerStored = true, modeStored = true;
    if ((now.st_uid != original.st_uid || now.st_gid != original.st_gid) &&
        SysFchown(to, original.st_uid, original.st_gid) != 0) {
        if (!Unsupported(errno)) return errno;
        ownerStored = false;
    }
    if ((now.st_mode & 07777) != (original.st_mode & 07777) && SysFchmod(to, original.st_mode & 07777) != 0) {
        if (!Unsupported(errno)) return errno;
        modeStored = false;
    }
    if (int error = CarryAttributes(from, to)) return error;
    // The system may have quietly left out what the caller may not give, such as the
    // set-group-ID bit of a group the caller is not in.
    if (SysFstat(to, &now) != 0) return errno;
    if (ownerStored && (now.st_uid != original.st_uid || now.st_gid != original.st_gid)) return EPERM;
    if (modeStored && (now.st_mode & 07777) != (original.st_mode & 07777)) return EPERM;
    return 0;
}
