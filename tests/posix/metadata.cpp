/*
 * Reads and sets file metadata for the tests: owner, group, permission bits, inode flags, project
 * id, extent size and extended attributes. MetadataOf gathers all of them into one FileMetadata by
 * path, while each setter changes one kind and reports success as a bool. AccessList encodes an
 * ACL as bytes that SetAttribute can store. UserIds finds a user's ids by reading /etc/passwd
 * itself.
 */
#include "posix/metadata.h"

#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

FileMetadata MetadataOf(const std::string& path) {
    FileMetadata metadata;
    struct stat status;
    // Only a failed stat throws; the ioctl and attribute reads below just skip what they cannot
    // get.
    if (stat(path.c_str(), &status) != 0) throw std::runtime_error("stat " + path);
    metadata.owner = status.st_uid;
    metadata.group = status.st_gid;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    metadata.mode = status.st_mode & 07777;
    int handle = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (handle >= 0) {
        // Flags read as 0 when the ioctl fails.
        if (ioctl(handle, FS_IOC_GETFLAGS, &metadata.flags) != 0) metadata.flags = 0;
        fsxattr extended{};
        if (ioctl(handle, FS_IOC_FSGETXATTR, &extended) == 0) {
            metadata.projectId = extended.fsx_projid;
            metadata.extentSize = extended.fsx_extsize;
        }
        close(handle);
    }
    std::vector<char> names(65536);
    // The result is a run of NUL-terminated names; on failure it is -1, so the loop does not run.
    ssize_t length = listxattr(path.c_str(), names.data(), names.size());
    // Each step skips one name and its terminating NUL.
    for (ssize_t at = 0; at < length; at += static_cast<ssize_t>(strlen(names.data() + at)) + 1) {
        const char* name = names.data() + at;
        std::vector<char> value(65536);
        ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
        // A value that cannot be read is left out rather than stored as empty.
        if (size >= 0) metadata.attributes[name] = std::string(value.data(), static_cast<size_t>(size));
    }
    return metadata;
}

ino_t InodeOf(const std::string& path) {
    struct stat status;
    // 0 stands for a failed stat.
    return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

std::string AccessList(std::initializer_list<AclEntry> entries) {
    // Version 2, then entries of a 16-bit tag, 16-bit permissions and a 32-bit id.
    std::string acl;
    auto put = [&acl](uint32_t value, size_t bytes) {
        // Low byte first, so put(2, 4) appends 02 00 00 00.
        for (size_t byte = 0; byte < bytes; ++byte) acl += static_cast<char>(value >> (8 * byte));
    };
    put(2, 4);
    for (const AclEntry& entry : entries) {
        put(entry.tag, 2);
        put(entry.permissions, 2);
        put(entry.id, 4);
    }
    return acl;
}

std::string AclGrantingReadWrite(uid_t user, mode_t mode) {
    // For mode 0640 the owner gets 6, the owning group 4 and others 0, while the named user and
    // the mask both get 6, so the mask does not cut the user's read and write.
    return AccessList({{AclOwner, static_cast<uint16_t>((mode >> 6) & 7)}, {AclUser, 6, user},
                       {AclOwningGroup, static_cast<uint16_t>((mode >> 3) & 7)}, {AclMask, 6},
                       {AclOthers, static_cast<uint16_t>(mode & 7)}});
}

bool SetAttribute(const std::string& path, const std::string& name, const std::string& value) {
    return setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
}

bool SetProjectAndExtentSize(const std::string& path, unsigned projectId, unsigned extentSize) {
    int handle = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    fsxattr extended{};
    // The new values are set and written only after the read succeeds, so the other fields keep
    // their current values; a zero extent size leaves the extent flag as it was.
    bool set = handle >= 0 && ioctl(handle, FS_IOC_FSGETXATTR, &extended) == 0 &&
               (extended.fsx_projid = projectId, extended.fsx_extsize = extentSize,
                extended.fsx_xflags |= extentSize != 0 ? FS_XFLAG_EXTSIZE : 0u,
                ioctl(handle, FS_IOC_FSSETXATTR, &extended) == 0);
    if (handle >= 0) close(handle);
    return set;
}

bool AddFlags(const std::string& path, int flags) {
    int handle = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    int present = 0;
    // The current flags are ORed with the new ones, so none are cleared.
    bool added = handle >= 0 && ioctl(handle, FS_IOC_GETFLAGS, &present) == 0 &&
                 (present |= flags, ioctl(handle, FS_IOC_SETFLAGS, &present) == 0);
    if (handle >= 0) close(handle);
    return added;
}

bool UserIds(const std::string& name, uid_t& user, gid_t& group) {
    // name:password:uid:gid:...
    std::ifstream passwd("/etc/passwd");
    for (std::string line; std::getline(passwd, line);) {
        size_t first = line.find(':'), second = line.find(':', first + 1), third = line.find(':', second + 1);
        // Requiring the first colon at the name's length rejects lines whose name merely starts
        // with the one sought.
        if (first != name.size() || line.compare(0, first, name) != 0 || third == std::string::npos) continue;
        user = static_cast<uid_t>(std::stoul(line.substr(second + 1, third - second - 1)));
        group = static_cast<gid_t>(std::stoul(line.substr(third + 1)));
        return true;
    }
    return false;
}
