#pragma once
// What a POSIX file has besides its content, read whole, so that a test can tell whether
// an in-place conversion kept all of it.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <sys/types.h>

struct FileMetadata {
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;  // permission bits with set-user-ID, set-group-ID and sticky
    int flags = 0;    // inode flags, where the file system has them
    unsigned projectId = 0, extentSize = 0;  // where the file system has them (XFS)
    std::map<std::string, std::string> attributes;  // every extended attribute root can read
    bool operator==(const FileMetadata&) const = default;
};

FileMetadata MetadataOf(const std::string& path);
// A user's ids from /etc/passwd; false when there is no such user. (The C library's own
// look-up cannot be linked statically, as the test programs for other processors are.)
bool UserIds(const std::string& name, uid_t& user, gid_t& group);

// The inode number: the same file, or a new one that took its name.
ino_t InodeOf(const std::string& path);

// An access control list of the entries, given in the order of their tags and ids, as
// the system stores it in the attribute system.posix_acl_access.
enum AclTag : uint16_t { AclOwner = 0x01, AclUser = 0x02, AclOwningGroup = 0x04, AclGroup = 0x08, AclMask = 0x10,
                         AclOthers = 0x20 };
struct AclEntry {
    AclTag tag;
    uint16_t permissions;
    uint32_t id = 0xFFFFFFFF;
};
std::string AccessList(std::initializer_list<AclEntry> entries);
// One that grants user read and write, with a mask allowing both, and the mode's
// permissions to the others.
std::string AclGrantingReadWrite(uid_t user, mode_t mode);
// Gives the file a name in the user namespace; false where the file system has none.
bool SetAttribute(const std::string& path, const std::string& name, const std::string& value);
// Sets the project id and extent size hint; false where the file system has none.
bool SetProjectAndExtentSize(const std::string& path, unsigned projectId, unsigned extentSize);
// Adds inode flags (such as FS_NODUMP_FL); false where the file system has none.
bool AddFlags(const std::string& path, int flags);
