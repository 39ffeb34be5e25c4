// The plain file calls: open, create, size, read, write, close; and the pending error
// with the reason the user is told.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <windows.h>
#include <sddl.h>

#include "inplace.h"
#include "syscalls.h"

int PendingIoError = 0;
// Why the pending failure happened, where the file layer knows more than the error
// number says; empty otherwise. Room for two names of 255 characters in UTF-8 and the
// words around them.
static char PendingReason[2048];

void SetIoError(DWORD error) {
    PendingIoError = error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
    PendingReason[0] = '\0';
}

void SetIoError(DWORD error, const char* format, ...) {
    SetIoError(error);
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(PendingReason, sizeof PendingReason, format, arguments);
    va_end(arguments);
}

void RefuseWith(const char* format, ...) {
    PendingIoError = RunRefused;
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(PendingReason, sizeof PendingReason, format, arguments);
    va_end(arguments);
}

void Refuse(const char* reason) { RefuseWith("%s", reason); }

DWORD LastError() {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

int TakeIoError() {
    int error = PendingIoError;
    PendingIoError = 0;
    return error;
}

std::string Utf8(const wchar_t* text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return "";
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), length, nullptr, nullptr);
    bytes.resize(static_cast<size_t>(length - 1));
    return bytes;
}

std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = length > 0 ? Utf8(text) : "";
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
    if (!words.empty() && words.back() == '.') words.pop_back();
    return words.empty() ? "system error " + std::to_string(error) : words;
}

std::string AccountName(PSID sid) {
    wchar_t name[256], domain[256];
    DWORD nameLength = 256, domainLength = 256;
    SID_NAME_USE use;
    if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
        return domain[0] != 0 ? Utf8(domain) + "\\" + Utf8(name) : Utf8(name);
    }
    wchar_t* text = nullptr;
    std::string number = ConvertSidToStringSidW(sid, &text) ? Utf8(text) : "an unknown user";
    LocalFree(text);
    return number;
}

const char* FailureReason(int error) {
    if (PendingReason[0] != '\0') return PendingReason;
    if (error == ReadShortfall) return "the file ended before its size: another program made it shorter while it was read";
    if (error == WriteShortfall) return "the system took none of a write";
    static char systemReason[512];
    snprintf(systemReason, sizeof systemReason, "%s", SystemText(static_cast<DWORD>(error)).c_str());
    return systemReason;
}

// Paths of 260 units or more reach the file calls only in the \\?\ form, which takes the
// full path as it is. Shorter paths are passed as given, so that Windows treats them as
// every other program's.
constexpr DWORD LongPath = MAX_PATH - 12;  // room for a folder's 8.3 file names

std::wstring FullPathForm(const wchar_t* path) {
    DWORD length = GetFullPathNameW(path, 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path, length, full.data(), nullptr);
    full.resize(length);
    if (length < LongPath || full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

std::wstring LongPathForm(const wchar_t* path) {
    return GetFullPathNameW(path, 0, nullptr, nullptr) < LongPath ? std::wstring(path) : FullPathForm(path);
}

// Windows gives the names of devices (NUL, CON, COM1, also inside a folder) their full
// form in the device space, \\.\NAME, as it gives pipes.
bool NamesDevice(const wchar_t* path) { return FullPathForm(path).rfind(L"\\\\.\\", 0) == 0; }

static HANDLE OpenPath(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    return SysCreateFile(LongPathForm(path).c_str(), access, share, disposition, flags);
}

void BindFile(ByteFile& file, const wchar_t* path) {
    file.path = path;
    file.handle = NoHandle;
    file.inPlace = NotInPlace;
}

static bool IsDiskFile(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& information) {
    return {information.dwVolumeSerialNumber,
            (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow,
            (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0};
}

// A folder cannot be opened for reading its content: Windows says only that access is
// denied. Whether that is why is asked of its name.
static void SetOpenError(const wchar_t* path, DWORD error) {
    DWORD attributes = GetFileAttributesW(LongPathForm(path).c_str());
    if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetIoError(ERROR_DIRECTORY, "it is a folder, not a file");
    } else {
        SetIoError(error);
    }
}

void OpenExisting(ByteFile& file, bool inPlace) {
    if (inPlace) {
        OpenInputGuarded(file);
        return;
    }
    HANDLE handle = OpenPath(file.path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        SetOpenError(file.path, GetLastError());
        return;
    }
    // Devices and pipes have no file information; a folder is no file to convert, and a
    // file with a backup beside it, or a backup itself, may be cut short.
    FileIdentity identity;
    if (IsDiskFile(handle)) {
        BY_HANDLE_FILE_INFORMATION information;
        if (!SysGetFileInformation(handle, &information)) SetIoError(GetLastError());
        else if (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) SetIoError(ERROR_DIRECTORY, "it is a folder, not a file");
        else if (SetTargetOf(handle, file.path)) NoBackupInTheWay();
        if (PendingIoError != 0) {
            SysCloseHandle(handle);
            return;
        }
        identity = IdentityFrom(information);
    }
    file.handle = handle;
    file.identity = identity;
}

void CreateOrEmptyFile(ByteFile& file) {
    // Opened without truncation and then emptied: a create that empties refuses a file
    // with the hidden or system attribute. Write-only, because a console opened for
    // reading and writing is refused.
    HANDLE handle = OpenPath(file.path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE) {
        SetOpenError(file.path, GetLastError());
        return;
    }
    if (IsDiskFile(handle) && !SetEndOfFile(handle)) {
        DWORD error = GetLastError();
        SysCloseHandle(handle);
        SetIoError(error);
        return;
    }
    file.handle = handle;
}

bool SamePlace(const wchar_t* one, const wchar_t* other) {
    // Two spellings of one name are alike once each is made whole, in any case, as the
    // file system takes names; what the name holds does not count.
    std::wstring first = FullPathForm(one), second = FullPathForm(other);
    return CompareStringOrdinal(first.c_str(), -1, second.c_str(), -1, TRUE) == CSTR_EQUAL;
}

bool IdentityOfPath(const wchar_t* path, FileIdentity& identity) {
    // A device, pipe or console has no number on a volume. It is given one that no other
    // look matches, so that it is never taken for what another path leads to.
    static uint64_t devicesSeen = 0;
    if (NamesDevice(path)) {
        identity = {~0ULL, ++devicesSeen, false};
        return true;
    }
    HANDLE handle = CreateFileW(LongPathForm(path).c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information;
    if (IsDiskFile(handle) && GetFileInformationByHandle(handle, &information)) identity = IdentityFrom(information);
    else identity = {~0ULL, ++devicesSeen, false};
    CloseHandle(handle);
    return true;
}

int64_t FileSize(ByteFile& file) {
    if (!IsDiskFile(file.handle)) return 0;
    LARGE_INTEGER size;
    FILE_BASIC_INFO times;
    if (!SysGetFileSize(file.handle, &size) ||
        !GetFileInformationByHandleEx(file.handle, FileBasicInfo, &times, sizeof times)) {
        SetIoError(GetLastError());
        return -1;
    }
    file.identity.size = size.QuadPart;
    file.identity.modified = times.LastWriteTime.QuadPart;
    file.identity.changed = times.ChangeTime.QuadPart;
    return size.QuadPart;
}

// One request carries at most this much; the calls count in 32 bits.
constexpr size_t LargestRequest = 1 << 30;

int64_t ReadUpTo(ByteFile& file, void* block, size_t count) {
    auto* next = static_cast<char*>(block);
    size_t total = 0;
    while (total < count) {
        DWORD got = 0;
        if (!SysReadFile(file.handle, next + total, static_cast<DWORD>(std::min(count - total, LargestRequest)), &got)) {
            DWORD error = GetLastError();
            // A pipe whose writer has finished ends so.
            if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
            SetIoError(error);
            return -1;
        }
        if (got == 0) break;
        total += got;
    }
    return static_cast<int64_t>(total);
}

size_t ReadBlock(ByteFile& file, void* block, size_t count) {
    int64_t got = ReadUpTo(file, block, count);
    if (got < 0) return 0;
    if (static_cast<size_t>(got) < count) SetIoError(ReadShortfall);
    return static_cast<size_t>(got);
}

bool WriteAll(HANDLE handle, const void* block, size_t count) {
    auto* next = static_cast<const char*>(block);
    do {
        DWORD written = 0;
        if (!SysWriteFile(handle, next, static_cast<DWORD>(std::min(count, LargestRequest)), &written)) {
            SetIoError(GetLastError());
            return false;
        }
        // A request that makes no progress would otherwise be repeated for ever.
        if (written == 0 && count > 0) {
            SetIoError(WriteShortfall);
            return false;
        }
        next += written;
        count -= written;
    } while (count > 0);
    return true;
}

void WriteBlock(ByteFile& file, const void* block, size_t count) {
    if (file.inPlace != NotInPlace) StopIfAsked();
    // An output of its own keeps what was written before the failure; in place, the file
    // keeps its old content.
    if (!WriteAll(file.handle, block, count) && file.inPlace == NotInPlace) {
        std::string cause = FailureReason(PendingIoError);
        SetIoError(static_cast<DWORD>(PendingIoError), "%s; the output holds only part of the converted content",
                   cause.c_str());
    }
}

void CloseFile(ByteFile& file) {
    if (file.inPlace != NotInPlace) {
        CloseInPlace(file);
        return;
    }
    if (!SysCloseHandle(file.handle)) SetIoError(GetLastError());
    file.handle = NoHandle;
}
