// The walk from a path to the folder that holds the file it leads to, and the rule by
// which a link on the way is trusted.
//
// The walk takes one name at a time, each in a folder it holds open, so that the folder
// it ends in is the very one it checked: a folder that another program turns into a link
// meanwhile is not followed. Links are followed as the system would follow them, but by
// reading them, so that the run knows of each one.
//
// A link is followed only if nobody but root, the caller or the file's owner can change
// where it leads: another user could otherwise point it, at the moment of their choosing,
// at a file of the caller's or of root's, and have that converted. Who may change a link
// is who may write the folder that holds it, or any folder above it on the way: such a
// user could replace the link, or a folder on the way by one that holds a link of their
// own. In a folder with the sticky bit, only the folder's owner and an entry's own owner
// may replace that entry, as the kernel applies it; a folder that a whole group or
// everyone may write otherwise counts as changeable by anyone. Who made the link does
// not count: a link that root made, in a folder a user may write, is that user's to move.
#include "inplace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "syscalls.h"

// The deepest chain of links that the system itself follows.
constexpr int MostLinks = 40;
// Folders above the start that are looked at, at most.
constexpr int MostAncestors = 4096;

// What a folder the walk holds is; it was opened only to walk through it.
static int StatusOf(int handle, struct stat& status) { return SysStatAt(handle, "", &status, AT_EMPTY_PATH); }

// Who may change the entry in the folder: its owner, and anyone else who may write it,
// which a sticky bit narrows to the entry's own owner.
static void NoteChangers(const struct stat& folder, const struct stat& entry, std::vector<uid_t>& users,
                         bool& openToOthers) {
    users.push_back(folder.st_uid);
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return;
    if (folder.st_mode & S_ISVTX) users.push_back(entry.st_uid);
    else openToOthers = true;
}

// The folders above the one a relative path starts in are on its way too.
static void NoteAncestors(std::vector<uid_t>& users, bool& openToOthers) {
    int handle = SysOpenAt(AT_FDCWD, ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    struct stat current;
    if (handle < 0 || StatusOf(handle, current) != 0) {
        // Nothing known of them: they may be anyone's.
        openToOthers = true;
        if (handle >= 0) close(handle);
        return;
    }
    for (int level = 0;; ++level) {
        int parent = level < MostAncestors ? SysOpenAt(handle, "..", O_PATH | O_DIRECTORY | O_CLOEXEC, 0) : -1;
        struct stat above;
        if (parent < 0 || StatusOf(parent, above) != 0) {
            openToOthers = true;
            if (parent >= 0) close(parent);
            break;
        }
        close(handle);
        handle = parent;
        // The root of the file system is its own parent.
        if (above.st_dev == current.st_dev && above.st_ino == current.st_ino) break;
        NoteChangers(above, current, users, openToOthers);
        current = above;
    }
    close(handle);
}

static int OpenRoot(bool absolute, struct stat& status) {
    int folder = SysOpenAt(AT_FDCWD, absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    if (folder >= 0 && StatusOf(folder, status) != 0) {
        int error = errno;
        close(folder);
        errno = error;
        return -1;
    }
    return folder;
}

bool WalkTo(const char* path, bool judge, Route& route, bool followLast) {
    CloseRoute(route);
    route = Route{};
    std::string rest = path;
    if (rest.empty()) {
        SetIoError(ENOENT);
        return false;
    }
    struct stat folderStatus;
    int folder = OpenRoot(rest[0] == '/', folderStatus);
    int error = folder < 0 ? errno : 0;
    // Who may change the way taken so far; a relative path's start has folders above it,
    // looked at only if a link needs them.
    std::vector<uid_t> changers;
    bool openToOthers = false, ancestorsNoted = rest[0] == '/';
    size_t at = 0;
    int links = 0;
    while (error == 0) {
        at = rest.find_first_not_of('/', at);
        if (at == std::string::npos) {
            error = EISDIR;
            break;
        }
        size_t end = std::min(rest.find('/', at), rest.size());
        std::string part = rest.substr(at, end - at);
        bool last = rest.find_first_not_of('/', end) == std::string::npos;
        if (last && !followLast) {
            if (part.size() > NAME_MAX) error = ENAMETOOLONG;
            else memcpy(route.name, part.c_str(), part.size() + 1);
            break;
        }
        struct stat status;
        if (SysStatAt(folder, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
            break;
        }
        // Nobody can change where "." and ".." lead but by moving a folder, which is
        // noted where the way entered it.
        if (judge && part != "." && part != "..") NoteChangers(folderStatus, status, changers, openToOthers);
        if (S_ISLNK(status.st_mode)) {
            char target[PATH_MAX];
            ssize_t length = SysReadLinkAt(folder, part.c_str(), target, sizeof target);
            if (length < 0 && errno == EINVAL) {
                close(folder);
                RefuseWith("the link \"%s\" on its way was replaced while it was looked at", rest.substr(0, end).c_str());
                return false;
            }
            if (length < 0) error = errno;
            else if (length == 0) error = ENOENT;
            else if (static_cast<size_t>(length) == sizeof target || ++links > MostLinks) error = ELOOP;
            if (error != 0) break;
            if (judge) {
                if (!ancestorsNoted) NoteAncestors(changers, openToOthers);
                ancestorsNoted = true;
                route.changers.insert(route.changers.end(), changers.begin(), changers.end());
                route.openToOthers = route.openToOthers || openToOthers;
                if (route.firstLink.empty()) route.firstLink = rest.substr(0, end);
            }
            rest = std::string(target, static_cast<size_t>(length)) + rest.substr(end);
            at = 0;
            // An absolute link starts the way again at the root, which has nothing above it.
            if (target[0] == '/') {
                close(folder);
                folder = OpenRoot(true, folderStatus);
                if (folder < 0) error = errno;
                changers.clear();
                openToOthers = false;
            }
        } else if (last) {
            // A slash after the name asks for a folder, as the system would.
            if (part.size() > NAME_MAX) error = ENAMETOOLONG;
            else if (end < rest.size() && !S_ISDIR(status.st_mode)) error = ENOTDIR;
            else memcpy(route.name, part.c_str(), part.size() + 1);
            route.file = status;
            break;
        } else {
            // Not followed if it has become a link since it was looked at.
            int next = SysOpenAt(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
            if (next < 0 || StatusOf(next, folderStatus) != 0) error = errno;
            if (error == ENOTDIR && S_ISDIR(status.st_mode)) {
                close(folder);
                RefuseWith("the folder \"%s\" on its way was replaced by a link or a file while it was looked at",
                           rest.substr(0, end).c_str());
                return false;
            }
            close(folder);
            folder = next;
            at = end;
        }
    }
    if (error != 0) {
        if (folder >= 0) close(folder);
        SetIoError(error);
        return false;
    }
    route.folder = folder;
    return true;
}

std::string UntrustedLink(const Route& route, uid_t fileOwner) {
    if (route.firstLink.empty()) return "";
    std::string why = "the link \"" + route.firstLink + "\" on its way could be changed by ";
    std::string what = ": it is not followed. If you trust where it leads, give that path instead";
    if (route.openToOthers) return why + "others than you, root and the file's owner (a folder on its way is open to them)" + what;
    uid_t caller = geteuid();
    for (uid_t user : route.changers) {
        if (user != 0 && user != caller && user != fileOwner) {
            return why + "user " + UserName(user) + ", who is neither you, root nor the file's owner" + what;
        }
    }
    return "";
}

bool SamePlace(const char* one, const char* other) {
    Route first, second;
    struct stat firstFolder, secondFolder;
    bool same = WalkTo(one, false, first, false) && WalkTo(other, false, second, false) &&
                StatusOf(first.folder, firstFolder) == 0 && StatusOf(second.folder, secondFolder) == 0 &&
                firstFolder.st_dev == secondFolder.st_dev && firstFolder.st_ino == secondFolder.st_ino &&
                strcmp(first.name, second.name) == 0;
    // A path that cannot be walked names no place; its open says why.
    TakeIoError();
    CloseRoute(first);
    CloseRoute(second);
    return same;
}

void CloseRoute(Route& route) {
    if (route.folder >= 0) close(route.folder);
    route.folder = -1;
}
