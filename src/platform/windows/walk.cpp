// The route from a path to the file it leads to, and the rule by which a symbolic link or
// junction on the way is trusted.
//
// The system resolves every link on the way when it opens the file; the file's own full
// name then says which folder holds it. Every folder on that route is held open for the
// rest of the run without delete sharing, so that the folder the run works in stays the
// very one it checked.
//
// A link is followed only if nobody but the caller, the file's owner, the administrators
// and the system can change where it leads: another user could otherwise point it, at the
// moment of their choosing, at a file of the caller's, and have that converted with the
// caller's rights. Ordinary users can make junctions in their own folders. Who may change
// a link is its owner, and whoever may change the folder that holds it: its owner, and
// anyone its access list lets add, delete or rename entries there, or change the list or
// the owner. Such a user could remove the link and put one of their own in its place.
#include "inplace.h"

#include <algorithm>
#include <cwchar>

#include "syscalls.h"

wchar_t TargetPath[LongestPath];
size_t FolderLength = 0;

bool SetTargetOf(HANDLE handle, const wchar_t* path) {
    DWORD length = GetFinalPathNameByHandleW(handle, TargetPath, LongestPath, FILE_NAME_NORMALIZED);
    if (length == 0 || length >= LongestPath) {
        // Where the system cannot say (Wine, for long paths), the path as given, in full,
        // still names the file.
        std::wstring full = FullPathForm(path);
        if (full.size() >= LongestPath) {
            SetIoError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        wmemcpy(TargetPath, full.c_str(), full.size() + 1);
    }
    FolderLength = static_cast<size_t>(wcsrchr(TargetPath, L'\\') - TargetPath) + 1;
    return true;
}

bool ResolveTarget(const wchar_t* path) {
    HANDLE handle = CreateFileW(LongPathForm(path).c_str(), 0, ShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(GetLastError());
        return false;
    }
    bool set = SetTargetOf(handle, path);
    CloseHandle(handle);
    return set;
}

// The length of the path's root, a drive or a share, with its backslash.
static size_t RootLength(const wchar_t* path) {
    const wchar_t* rest = path;
    int names = 1;  // a drive or a volume
    if (wcsncmp(rest, L"\\\\?\\UNC\\", 8) == 0) {
        rest += 8;
        names = 2;  // server and share
    } else if (wcsncmp(rest, L"\\\\?\\", 4) == 0) {
        rest += 4;
    } else if (wcsncmp(rest, L"\\\\", 2) == 0) {
        rest += 2;
        names = 2;
    }
    for (; names > 0 && rest != nullptr; --names) {
        rest = wcschr(rest, L'\\');
        if (rest != nullptr) ++rest;
    }
    return rest != nullptr ? static_cast<size_t>(rest - path) : wcslen(path);
}

bool ReparseTag(HANDLE handle, DWORD& tag) {
    FILE_ATTRIBUTE_TAG_INFO information;
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &information, sizeof information)) return false;
    tag = information.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT ? information.ReparseTag : 0;
    return true;
}

// Traverse access takes part in the sharing check, as a handle that only asks about the
// folder would not: a folder held so cannot be renamed, removed or replaced by a junction.
bool HoldRoute() {
    std::wstring folder;
    for (size_t end = RootLength(TargetPath); end < FolderLength; ++end) {
        end = static_cast<size_t>(wcschr(TargetPath + end, L'\\') - TargetPath);
        folder.assign(TargetPath, end);
        HANDLE handle = CreateFileW(folder.c_str(), FILE_TRAVERSE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr);
        DWORD tag = 0;
        if (handle == INVALID_HANDLE_VALUE || !ReparseTag(handle, tag)) {
            SetIoError(LastError());
            return false;
        }
        // A link in the folder's place, since the path was resolved, leads elsewhere.
        if (IsReparseTagNameSurrogate(tag)) {
            RefuseWith("the folder \"%s\" on its way was replaced by a link or junction while it was looked at",
                       Utf8(folder.c_str()).c_str());
            return false;
        }
    }
    return true;
}

// The caller's own user, and the owner the caller gives new objects (the administrators,
// for an elevated administrator).
struct CallerSids {
    alignas(TOKEN_USER) unsigned char user[512];
    alignas(TOKEN_OWNER) unsigned char owner[512];
    PSID sids[2] = {nullptr, nullptr};
};

static void FindCaller(CallerSids& caller) {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD length;
    if (GetTokenInformation(token, TokenUser, caller.user, sizeof caller.user, &length)) {
        caller.sids[0] = reinterpret_cast<TOKEN_USER*>(caller.user)->User.Sid;
    }
    if (GetTokenInformation(token, TokenOwner, caller.owner, sizeof caller.owner, &length)) {
        caller.sids[1] = reinterpret_cast<TOKEN_OWNER*>(caller.owner)->Owner;
    }
    CloseHandle(token);
}

static bool IsTrusted(PSID sid, const PSID* trusted, size_t trustedCount) {
    if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid)) return true;
    for (size_t at = 0; at < trustedCount; ++at) {
        if (trusted[at] != nullptr && EqualSid(sid, trusted[at])) return true;
    }
    return false;
}

// The rights by which a user may add, delete or rename a folder's entries, or give
// themselves those rights.
constexpr ACCESS_MASK ChangesEntries = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                       WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

bool OthersMayChangeEntries(PSECURITY_DESCRIPTOR folder, const PSID* trusted, size_t trustedCount, PSID& who) {
    who = nullptr;
    PSID owner = nullptr;
    BOOL defaulted, present = FALSE;
    PACL list = nullptr;
    // Whoever owns the folder may always change its access list.
    if (!GetSecurityDescriptorOwner(folder, &owner, &defaulted) || owner == nullptr) return true;
    if (!IsTrusted(owner, trusted, trustedCount)) {
        who = owner;
        return true;
    }
    if (!GetSecurityDescriptorDacl(folder, &present, &list, &defaulted)) return true;
    // No access list at all lets everyone do everything.
    if (!present || list == nullptr) return true;
    for (DWORD index = 0; index < list->AceCount; ++index) {
        ACE_HEADER* header;
        if (!GetAce(list, index, reinterpret_cast<void**>(&header))) return true;
        // An entry only for what is made inside the folder grants nothing on it.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        switch (header->AceType) {
        case ACCESS_DENIED_ACE_TYPE: case ACCESS_DENIED_CALLBACK_ACE_TYPE: case ACCESS_DENIED_OBJECT_ACE_TYPE:
            continue;
        case ACCESS_ALLOWED_ACE_TYPE: case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            PSID sid = &entry->SidStart;
            if ((entry->Mask & ChangesEntries) == 0 || IsTrusted(sid, trusted, trustedCount) ||
                IsWellKnownSid(sid, WinCreatorOwnerSid)) {
                continue;
            }
            who = sid;
            return true;
        }
        default:
            // A kind of entry a folder on disk does not have: whom it lets is not known.
            return true;
        }
    }
    return false;
}

static const char NotFollowed[] =
    "who is neither you, the file's owner, the administrators nor the system: it is not followed. If you trust "
    "where it leads, give that path instead";

// Whether the link open at link was made by someone trusted. False, with the refusal or
// the error pending, when not.
static bool LinkOwnerTrusted(HANDLE link, const std::wstring& name, const PSID* trusted, size_t count) {
    PSECURITY_DESCRIPTOR security = nullptr;
    PSID owner = nullptr;
    BOOL defaulted;
    DWORD error = SysGetSecurity(link, OWNER_SECURITY_INFORMATION, &security);
    if (error == 0 && !GetSecurityDescriptorOwner(security, &owner, &defaulted)) error = LastError();
    bool trustedOwner = error == 0 && owner != nullptr && IsTrusted(owner, trusted, count);
    if (error != 0) {
        SetIoError(error, "who made the link \"%s\" on its way cannot be told (%s)", Utf8(name.c_str()).c_str(),
                   SystemText(error).c_str());
    } else if (!trustedOwner) {
        RefuseWith("the link or junction \"%s\" on its way was made by %s, %s", Utf8(name.c_str()).c_str(),
                   owner != nullptr ? AccountName(owner).c_str() : "an unknown user", NotFollowed);
    }
    if (security != nullptr) LocalFree(security);
    return trustedOwner;
}

// Whether nobody but the trusted may change the entries of the folder that holds the
// link. False, with the refusal or the error pending, when not.
static bool FolderOfLinkTrusted(const std::wstring& folder, const std::wstring& name, const PSID* trusted,
                                size_t count) {
    HANDLE handle = CreateFileW(folder.c_str(), READ_CONTROL, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    PSECURITY_DESCRIPTOR security = nullptr;
    DWORD error = handle == INVALID_HANDLE_VALUE
                      ? LastError()
                      : SysGetSecurity(handle, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &security);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (error != 0) {
        SetIoError(error, "who may change the folder that holds the link \"%s\" on its way cannot be told (%s)",
                   Utf8(name.c_str()).c_str(), SystemText(error).c_str());
        return false;
    }
    PSID who = nullptr;
    bool others = OthersMayChangeEntries(security, trusted, count, who);
    if (others) {
        RefuseWith("the link or junction \"%s\" on its way could be changed by %s, whom its folder lets add, remove "
                   "or rename entries there, %s",
                   Utf8(name.c_str()).c_str(), who != nullptr ? AccountName(who).c_str() : "anyone", NotFollowed);
    }
    LocalFree(security);
    return !others;
}

// Whether name, as it stands, is no link, or a link that may be followed.
static bool LinkTrusted(const std::wstring& name, const std::wstring& folder, const PSID* trusted, size_t count) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    DWORD tag = 0;
    bool known = handle != INVALID_HANDLE_VALUE && ReparseTag(handle, tag);
    if (!known) SetIoError(LastError());
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!known || !IsReparseTagNameSurrogate(tag)) return known;
    // Opened again to read its owner, which takes a right that the first look did not need.
    handle = CreateFileW(name.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING, flags,
                         nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(LastError());
        return false;
    }
    bool trustedLink = LinkOwnerTrusted(handle, name, trusted, count) && FolderOfLinkTrusted(folder, name, trusted, count);
    CloseHandle(handle);
    return trustedLink;
}

// Every name on the way is looked at as it stands, a link not followed; each link is
// reached through the links before it, so that a link inside another's target is judged
// too, and its folder is the one it lies in.
bool LinksOnTheWayTrusted(const wchar_t* path, PSID fileOwner) {
    CallerSids caller;
    FindCaller(caller);
    const PSID trusted[] = {caller.sids[0], caller.sids[1], fileOwner};
    std::wstring full = FullPathForm(path);
    size_t root = RootLength(full.c_str());
    for (size_t end = root; end < full.size(); ++end) {
        size_t start = end;
        end = std::min(full.find(L'\\', end), full.size());
        // The root's own backslash stays where the folder is the root.
        std::wstring folder = full.substr(0, start > root ? start - 1 : root);
        if (!LinkTrusted(full.substr(0, end), folder, trusted, std::size(trusted))) return false;
    }
    return true;
}

// Read whole and written back, a device or a pipe would be another one by then.
static const char NotARegularFile[] = "it is a device or a pipe, and only a regular file is converted in place";

void OpenInputGuarded(ByteFile& file) {
    // Not even opened: an open may act on a device, or take a pipe's one client place.
    if (NamesDevice(file.path)) {
        RefuseWith("%s", NotARegularFile);
        return;
    }
    std::wstring path = LongPathForm(file.path);
    // First only looked at, for what it is and who owns it; nothing of its content is
    // read before the way to it is judged.
    HANDLE look = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (look == INVALID_HANDLE_VALUE) {
        SetIoError(LastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION found;
    PSECURITY_DESCRIPTOR security = nullptr;
    PSID owner = nullptr;
    BOOL defaulted;
    DWORD error = 0;
    if (GetFileType(look) != FILE_TYPE_DISK) RefuseWith("%s", NotARegularFile);
    else if (!GetFileInformationByHandle(look, &found)) SetIoError(LastError());
    else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) SetIoError(ERROR_DIRECTORY, "it is a folder, not a file");
    // A file system that keeps no owners (FAT) has no links either.
    else if ((error = SysGetSecurity(look, OWNER_SECURITY_INFORMATION, &security)) != 0 &&
             error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION) {
        SetIoError(error);
    } else if (security != nullptr && !GetSecurityDescriptorOwner(security, &owner, &defaulted)) {
        SetIoError(LastError());
    } else if (SetTargetOf(look, file.path) && LinksOnTheWayTrusted(file.path, owner)) {
        NoBackupInTheWay();
    }
    if (security != nullptr) LocalFree(security);
    CloseHandle(look);
    if (PendingIoError != 0) return;
    // Shared as a plain input is: whether another program has the file open for writing
    // matters only once the file is to be changed (OpenInPlace); one that needs no change
    // is left alone.
    HANDLE handle = SysCreateFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        SetIoError(LastError());
        return;
    }
    BY_HANDLE_FILE_INFORMATION opened;
    if (!SysGetFileInformation(handle, &opened)) SetIoError(LastError());
    else if (!SameFile(IdentityFrom(opened), IdentityFrom(found))) RefuseWith("%s", ReplacedMeanwhile);
    if (PendingIoError != 0) {
        SysCloseHandle(handle);
        return;
    }
    file.handle = handle;
    file.identity = IdentityFrom(opened);
}
