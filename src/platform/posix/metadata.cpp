// What a file is besides its content: owner and group, mode, extended attributes (which
// hold its access control list, security label and capabilities), inode flags, and the
// extended inode attributes (project id and extent size hints, as XFS keeps them). A new
// file that takes an old one's place must carry all of it, and nothing the old one lacks.
#include "inplace.h"

#include <cerrno>
#include <cstring>
#include <linux/fs.h>
#include <unistd.h>
#include <algorithm>
#include <string>
#include <vector>

#include "syscalls.h"

// The file system stores no such thing; a file on it cannot have lost one.
static bool Unsupported(int error) { return error == ENOSYS || error == EOPNOTSUPP || error == ENOTTY; }

static int CarryFlags(int from, int to) {
    int wanted = 0, present = 0;
    if (SysGetFlags(from, &wanted) != 0 || SysGetFlags(to, &present) != 0) return Unsupported(errno) ? 0 : errno;
    if (present == wanted || SysSetFlags(to, wanted) == 0) return 0;
    return Unsupported(errno) ? 0 : errno;
}

static int CarryFsAttributes(int from, int to) {
    fsxattr wanted {}, present {};
    if (SysGetFsAttributes(from, &wanted) != 0 || SysGetFsAttributes(to, &present) != 0) {
        return Unsupported(errno) ? 0 : errno;
    }
    // Whether a file has extended attributes is for the file system to say, not a setting.
    wanted.fsx_xflags &= ~FS_XFLAG_HASATTR;
    present.fsx_xflags &= ~FS_XFLAG_HASATTR;
    if (wanted.fsx_xflags == present.fsx_xflags && wanted.fsx_extsize == present.fsx_extsize &&
        wanted.fsx_projid == present.fsx_projid && wanted.fsx_cowextsize == present.fsx_cowextsize) {
        return 0;
    }
    if (SysSetFsAttributes(to, &wanted) == 0 || Unsupported(errno)) return 0;
    // A project id outside the caller's user namespace is refused as invalid: the caller
    // may not give it.
    return errno == EINVAL ? EPERM : errno;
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

// The names of the file's attributes, each ended by a zero byte; none where the file
// system has none.
static int ListAttributes(int handle, std::vector<char>& names) {
    for (;;) {
        ssize_t length = SysListAttributes(handle, nullptr, 0);
        if (length > 0) {
            names.resize(static_cast<size_t>(length));
            length = SysListAttributes(handle, names.data(), names.size());
        }
        if (length >= 0) {
            names.resize(static_cast<size_t>(length));
            return 0;
        }
        if (errno != ERANGE) {
            names.clear();
            return Unsupported(errno) ? 0 : errno;
        }
    }
}

static bool Listed(const std::vector<char>& names, const char* wanted) {
    for (const char* name = names.data(); name < names.data() + names.size(); name += strlen(name) + 1) {
        if (strcmp(name, wanted) == 0) return true;
    }
    return false;
}

// Gives the new file each attribute of the old one; with equal set false, only compares
// them. Either way, 0 only when the new file then has exactly the old one's attributes,
// EPERM when they differ.
static int MatchAttributes(int from, int to, bool set) {
    std::vector<char> wanted, present, value, existing;
    if (int error = ListAttributes(from, wanted)) return error;
    for (const char* name = wanted.data(); name < wanted.data() + wanted.size(); name += strlen(name) + 1) {
        bool has = false, there = false;
        if (int error = ReadAttribute(from, name, value, has)) return error;
        if (!has) continue;
        if (int error = ReadAttribute(to, name, existing, there); error != 0 && !Unsupported(error)) return error;
        if (there && existing == value) continue;
        if (!set) return EPERM;
        if (SysSetAttribute(to, name, value.data(), value.size()) != 0 && !Unsupported(errno)) return errno;
    }
    // What the new file has and the old one lacks goes: above all an access control list
    // that the folder's default list gave it, which would let in users the old one kept out.
    if (int error = ListAttributes(to, present)) return error;
    for (const char* name = present.data(); name < present.data() + present.size(); name += strlen(name) + 1) {
        if (Listed(wanted, name)) continue;
        if (!set) return EPERM;
        if (SysRemoveAttribute(to, name) != 0 && errno != ENODATA) return errno;
    }
    return 0;
}

int CarryMetadata(int from, int to) {
    struct stat original, now;
    if (SysFstat(from, &original) != 0 || SysFstat(to, &now) != 0) return errno;
    if (int error = CarryFlags(from, to)) return error;
    if (int error = CarryFsAttributes(from, to)) return error;
    // The owner goes first, since a change of owner clears the set-user-ID and
    // set-group-ID bits and drops the capabilities; the attributes next, the access
    // control list among them; the mode last, which must agree with that list.
    bool ownerStored = true, modeStored = true;
    if ((now.st_uid != original.st_uid || now.st_gid != original.st_gid) &&
        SysFchown(to, original.st_uid, original.st_gid) != 0) {
        // In a user namespace an owner outside it is refused as invalid: not allowed to
        // the caller either.
        if (errno == EINVAL) return EPERM;
        if (!Unsupported(errno)) return errno;
        ownerStored = false;
    }
    if (int error = MatchAttributes(from, to, true)) return error;
    if (SysFstat(to, &now) != 0) return errno;
    if ((now.st_mode & 07777) != (original.st_mode & 07777) && SysFchmod(to, original.st_mode & 07777) != 0) {
        if (!Unsupported(errno)) return errno;
        modeStored = false;
    }
    // The system may have quietly left out what the caller may not give, such as the
    // set-group-ID bit of a group the caller is not in, or changed one thing along with
    // another.
    if (SysFstat(to, &now) != 0) return errno;
    if (ownerStored && (now.st_uid != original.st_uid || now.st_gid != original.st_gid)) return EPERM;
    if (modeStored && (now.st_mode & 07777) != (original.st_mode & 07777)) return EPERM;
    return MatchAttributes(from, to, false);
}

// An access control list as the system stores it in system.posix_acl_access: version 2,
// then entries of a 16-bit tag, 16-bit permissions and a 32-bit id, in the order of
// their tags and ids.
constexpr uint16_t AclOwner = 0x01, AclUser = 0x02, AclOwningGroup = 0x04, AclGroup = 0x08, AclMask = 0x10,
                   AclOthers = 0x20;
constexpr uint16_t AclRead = 4;
constexpr uint32_t AclNoId = 0xFFFFFFFF;
static const char AccessList[] = "system.posix_acl_access";

// Who may read a file: its owner, its group, others, and the users and groups that its
// access list names; and those that an entry of their own keeps out.
struct Readers {
    bool owner = false, group = false, others = false;
    std::vector<uint32_t> users, groups;
    std::vector<uint32_t> usersKeptOut, groupsKeptOut;
};

static Readers ReadersOf(int handle, const struct stat& status) {
    Readers readers;
    readers.owner = status.st_mode & S_IRUSR;
    readers.group = status.st_mode & S_IRGRP;
    readers.others = status.st_mode & S_IROTH;
    std::vector<char> value;
    bool present = false;
    if (ReadAttribute(handle, AccessList, value, present) != 0 || !present || value.size() < 4) return readers;
    auto field = [&value](size_t at, size_t bytes) {
        uint32_t number = 0;
        for (size_t byte = 0; byte < bytes; ++byte) number |= static_cast<uint32_t>(static_cast<unsigned char>(value[at + byte])) << (8 * byte);
        return number;
    };
    // The mask bounds every entry but the owner's and others'.
    uint16_t mask = 7;
    for (size_t at = 4; at + 8 <= value.size(); at += 8)
        if (field(at, 2) == AclMask) mask = static_cast<uint16_t>(field(at + 2, 2));
    for (size_t at = 4; at + 8 <= value.size(); at += 8) {
        auto tag = static_cast<uint16_t>(field(at, 2));
        bool reads = field(at + 2, 2) & AclRead;
        bool masked = reads && (mask & AclRead);
        if (tag == AclOwningGroup) readers.group = masked;
        else if (tag == AclUser) (masked ? readers.users : readers.usersKeptOut).push_back(field(at + 4, 4));
        else if (tag == AclGroup) (masked ? readers.groups : readers.groupsKeptOut).push_back(field(at + 4, 4));
    }
    return readers;
}

// The ids of an access list's entries, in their order, with the right to read or none;
// one that may read, by some entry of the file's, may.
static std::vector<std::pair<uint32_t, uint16_t>> Entries(const std::vector<uint32_t>& readers,
                                                          std::vector<uint32_t> keptOut) {
    std::vector<std::pair<uint32_t, uint16_t>> entries;
    for (uint32_t id : readers) {
        entries.push_back({id, AclRead});
        std::erase(keptOut, id);
    }
    for (uint32_t id : keptOut) entries.push_back({id, 0});
    std::sort(entries.begin(), entries.end());
    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
    return entries;
}

void GiveBackupReaders(int from, const struct stat& status, int handle) {
    Readers readers = ReadersOf(from, status);
    // Root gives the backup the file's owner and group; another caller gives it the
    // file's group where it is a member, but keeps it, to be able to remove it from a
    // sticky folder. The backup is made for its owner alone, so until the end of this
    // nobody else may read it, and each step only lets in someone who may read the file.
    bool root = geteuid() == 0;
    if (!root || SysFchown(handle, status.st_uid, status.st_gid) != 0) {
        SysFchown(handle, static_cast<uid_t>(-1), status.st_gid);
    }
    struct stat backup;
    if (SysFstat(handle, &backup) != 0) return;
    // The file's owner and group, where the backup has others, are named.
    if (backup.st_uid != status.st_uid && readers.owner) readers.users.push_back(status.st_uid);
    // The members of the backup's group are let in as the file lets them in: as its
    // group, as a group it names, or else as others.
    if (backup.st_gid != status.st_gid) {
        (readers.group ? readers.groups : readers.groupsKeptOut).push_back(status.st_gid);
        bool named = std::erase(readers.groups, backup.st_gid) > 0;
        bool keptOut = std::erase(readers.groupsKeptOut, backup.st_gid) > 0;
        readers.group = named || (!keptOut && readers.others);
    }
    std::erase(readers.users, backup.st_uid);
    std::erase(readers.usersKeptOut, backup.st_uid);
    // Those the file keeps out are named, with no right, where the backup lets others
    // read; elsewhere they are out anyway.
    if (!readers.others) {
        readers.usersKeptOut.clear();
        readers.groupsKeptOut.clear();
    }
    std::vector<std::pair<uint32_t, uint16_t>> users = Entries(readers.users, readers.usersKeptOut),
                                                groups = Entries(readers.groups, readers.groupsKeptOut);
    // Read only: the backup is kept, not edited.
    mode_t mode = S_IRUSR | S_IWUSR | (readers.group ? S_IRGRP : 0) | (readers.others ? S_IROTH : 0);
    if (!users.empty() || !groups.empty()) {
        std::string acl;
        auto put = [&acl](uint32_t value, size_t bytes) {
            for (size_t byte = 0; byte < bytes; ++byte) acl += static_cast<char>(value >> (8 * byte));
        };
        auto entry = [&put](uint16_t tag, uint16_t permissions, uint32_t id) {
            put(tag, 2);
            put(permissions, 2);
            put(id, 4);
        };
        put(2, 4);
        entry(AclOwner, AclRead | 2, AclNoId);
        for (auto [user, permissions] : users) entry(AclUser, permissions, user);
        entry(AclOwningGroup, readers.group ? AclRead : 0, AclNoId);
        for (auto [group, permissions] : groups) entry(AclGroup, permissions, group);
        entry(AclMask, AclRead, AclNoId);
        entry(AclOthers, readers.others ? AclRead : 0, AclNoId);
        if (SysSetAttribute(handle, AccessList, acl.data(), acl.size()) == 0) return;
        // Where the file system keeps no access lists, those it would name are left out:
        // the backup is theirs to read no more than its owner's choice of mode allows.
    }
    SysFchmod(handle, mode);
}
