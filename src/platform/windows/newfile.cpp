// The files an in-place conversion makes beside the old one, and their names: the new
// content's file, .mordrin-PID-N.tmp; the name the replace moves the old file to,
// .mordrin-PID-N.old; and the backup of a rewrite, .NAME.mordrin-backup.
//
// A backup's name follows from the file's alone, so that one look at one name tells
// whether a file has one, however large its folder. A name too long to take the suffix
// is shortened, keeping its start and adding a check number of the whole name, so that
// each file keeps a backup name of its own: .START~0123456789abcdef.mordrin-backup. Only
// a regular file at that name is a backup; a folder or a link there is not one.
#include "inplace.h"

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <aclapi.h>

#include "syscalls.h"

static const wchar_t BackupSuffix[] = L".mordrin-backup";
constexpr size_t SuffixLength = std::size(BackupSuffix) - 1;

void NameBeside(wchar_t* path, size_t room, const wchar_t* prefix, unsigned number, const wchar_t* suffix) {
    wmemcpy(path, TargetPath, FolderLength);
    swprintf(path + FolderLength, room - FolderLength, L"%ls%lu-%u%ls", prefix, GetCurrentProcessId(), number,
             suffix);
}

HANDLE CreateBeside(wchar_t* path, size_t room, const wchar_t* prefix, const wchar_t* suffix, DWORD share,
                    PSECURITY_DESCRIPTOR security, unsigned& number) {
    DWORD error = ERROR_FILE_EXISTS;
    for (number = 0; number < 100 && error == ERROR_FILE_EXISTS; ++number) {
        NameBeside(path, room, prefix, number, suffix);
        HANDLE handle = SysCreateFile(path, GENERIC_WRITE, share, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, security);
        if (handle != INVALID_HANDLE_VALUE) return handle;
        error = LastError();
    }
    path[0] = 0;
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

void SetNoNewFileError(DWORD error) {
    SetIoError(error, "no new file can be made in its folder (%s)", SystemText(error).c_str());
}

// A check number of a name (64-bit FNV-1a over its UTF-16 units, low byte first): the
// same name always gives the same number.
static uint64_t CheckNumber(const wchar_t* name) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (; *name != 0; ++name) {
        for (unsigned byte : {static_cast<unsigned>(*name) & 0xFF, static_cast<unsigned>(*name) >> 8}) {
            hash = (hash ^ byte) * 0x100000001b3ULL;
        }
    }
    return hash;
}

void BackupNameOf(const wchar_t* name, wchar_t (&backup)[LongestName + 1]) {
    size_t length = wcslen(name);
    // A dot in front, the suffix behind.
    if (1 + length + SuffixLength <= LongestName) {
        swprintf(backup, std::size(backup), L".%ls%ls", name, BackupSuffix);
        return;
    }
    // Room for the dot, the start, a tilde and sixteen hex digits, and the suffix; the
    // start is cut where no surrogate pair is split.
    size_t keep = LongestName - 1 - 1 - 16 - SuffixLength;
    if (IS_HIGH_SURROGATE(name[keep - 1])) --keep;
    swprintf(backup, std::size(backup), L".%.*ls~%016llx%ls", static_cast<int>(keep), name,
             static_cast<unsigned long long>(CheckNumber(name)), BackupSuffix);
}

bool IsBackupName(const wchar_t* name) {
    size_t length = wcslen(name);
    // Names differ from each other only where they differ in more than case.
    return length > SuffixLength + 1 && name[0] == L'.' && _wcsicmp(name + length - SuffixLength, BackupSuffix) == 0;
}

std::wstring BackupPathOfTarget() {
    wchar_t name[LongestName + 1];
    BackupNameOf(TargetPath + FolderLength, name);
    return std::wstring(TargetPath, FolderLength) + name;
}

static const char AFile[] = "a file";

const char* KindAt(const wchar_t* path, DWORD& error) {
    error = 0;
    DWORD attributes = SysGetFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = LastError();
        if (error == ERROR_FILE_NOT_FOUND) error = 0;
        return nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return AFile;
    // Other reparse points (a file kept by a cloud or deduplication driver) are files.
    HANDLE handle = CreateFileW(path, FILE_READ_ATTRIBUTES, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD tag = 0;
    if (handle == INVALID_HANDLE_VALUE || !ReparseTag(handle, tag)) error = LastError();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (error != 0) return nullptr;
    return IsReparseTagNameSurrogate(tag) ? "a link or junction" : AFile;
}

// Who owns the file at path, for the user to know whose backup it is.
static std::string OwnerOf(const wchar_t* path) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    std::string name = "an unknown user";
    if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                              &security) == ERROR_SUCCESS &&
        owner != nullptr) {
        name = AccountName(owner);
    }
    LocalFree(security);
    return name;
}

static const char SeeAfterACrash[] = "see \"After a crash or a kill\" in README.txt, beside mordrin.exe";

bool NoBackupInTheWay() {
    if (IsBackupName(TargetPath + FolderLength)) {
        RefuseWith("it is the backup of a conversion that was cut short, which holds a file's old content: put it "
                   "back into its file, or remove it (%s)", SeeAfterACrash);
        return false;
    }
    std::wstring backup = BackupPathOfTarget();
    DWORD error;
    const char* kind = KindAt(backup.c_str(), error);
    std::string name = Utf8(backup.c_str() + FolderLength);
    if (error != 0) {
        SetIoError(error, "whether its backup %s lies beside it cannot be told (%s)", name.c_str(),
                   SystemText(error).c_str());
        return false;
    }
    // A folder or a link at that name is no backup; only a rewrite, which would need the
    // name, is refused for it.
    if (kind != AFile) return true;
    RefuseWith("a backup of a conversion that was cut short lies beside it, %s (owned by %s): the file may be empty "
               "or cut off. Put the backup back into the file, or remove it once the file is right (%s)",
               name.c_str(), OwnerOf(backup.c_str()).c_str(), SeeAfterACrash);
    return false;
}
