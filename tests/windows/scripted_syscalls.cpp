// The scripted Windows system calls, and the script in a named shared mapping that a
// child process opens again by the name it finds in its environment.
#include "scripted_syscalls.h"

#include <aclapi.h>
#include <cstdlib>
#include <string>

#include "syscalls.h"

SyscallScript& Script() {
    static SyscallScript* shared = [] {
        wchar_t name[128];
        HANDLE mapping;
        if (GetEnvironmentVariableW(L"MORDRIN_SCRIPT", name, 128) > 0) {
            mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name);
        } else {
            std::wstring made = L"Local\\mordrin-script-" + std::to_wstring(GetCurrentProcessId());
            mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(SyscallScript),
                                         made.c_str());
            SetEnvironmentVariableW(L"MORDRIN_SCRIPT", made.c_str());
        }
        void* view = mapping == nullptr ? nullptr : MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0);
        if (view == nullptr) abort();
        return static_cast<SyscallScript*>(view);
    }();
    return *shared;
}

void SwapNames(const char* from, const char* to, bool) { MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING); }

void WriteWaiting() {}

// Windows files have no mode; the Windows tests change attributes their own way.
void ChangeMode(const char*, unsigned) { abort(); }

void WriteTo(const char* path, bool append) {
    if (!append) abort();  // the Windows tests rewrite files their own way
    HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    DWORD written = 0;
    if (file == INVALID_HANDLE_VALUE || !WriteFile(file, "appended line\n", 14, &written, nullptr)) abort();
    CloseHandle(file);
}

static BOOL Refused(int error) {
    SetLastError(static_cast<DWORD>(error));
    return FALSE;
}

// Counts the call as Scripted does. Windows's rename does not replace an existing file,
// so the swap that the script asks for is made here, by a rename that does, before
// Scripted tries its own, which then finds nothing left to move.
static int Counted(SyscallKind kind) {
    const SyscallScript& script = Script();
    int call = script.calls[kind] + 1;
    if (script.swapFrom[0] != '\0' && kind == script.failKind && call >= script.failCall &&
        call < script.failCall + script.failCount) {
        MoveFileExA(script.swapFrom, script.swapTo, MOVEFILE_REPLACE_EXISTING);
    }
    return Scripted(kind);
}

HANDLE SysCreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                     PSECURITY_DESCRIPTOR security) {
    int how = Counted(disposition == CREATE_NEW ? CallMakeTemp : CallOpen);
    if (how != 0) {
        Refused(how);
        return INVALID_HANDLE_VALUE;
    }
    // Windows refuses to empty a hidden or system file by creating it anew; Wine does
    // not, so the script does it for Windows.
    DWORD attributes = GetFileAttributesW(path);
    if (disposition == CREATE_ALWAYS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
        Refused(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES given{sizeof given, security, FALSE};
    return CreateFileW(path, access, share, security != nullptr ? &given : nullptr, disposition, flags, nullptr);
}

BOOL SysGetFileInformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
    int how = Counted(CallFstat);
    return how != 0 ? Refused(how) : GetFileInformationByHandle(handle, information);
}

BOOL SysGetFileSize(HANDLE handle, LARGE_INTEGER* size) {
    int how = Counted(CallFstat);
    return how != 0 ? Refused(how) : GetFileSizeEx(handle, size);
}

BOOL SysReadFile(HANDLE handle, void* block, DWORD count, DWORD* got) {
    int how = Counted(CallRead);
    if (how == EarlyEnd) {
        *got = 0;
        return TRUE;
    }
    if (how == Partly) count /= 2;
    else if (how != 0) return Refused(how);
    return ReadFile(handle, block, count, got, nullptr);
}

BOOL SysWriteFile(HANDLE handle, const void* block, DWORD count, DWORD* written) {
    SyscallScript& script = Script();
    if (script.writeCount < MaxRecordedWrites) script.writeSizes[script.writeCount++] = count;
    int how = Counted(CallWrite);
    if (how == NoProgress) {
        *written = 0;
        return TRUE;
    }
    if (how == Partly) count /= 2;
    else if (how != 0) return Refused(how);
    return WriteFile(handle, block, count, written, nullptr);
}

BOOL SysFlushFileBuffers(HANDLE handle) {
    int how = Counted(CallFsync);
    return how != 0 ? Refused(how) : FlushFileBuffers(handle);
}

BOOL SysCloseHandle(HANDLE handle) {
    // A failing close still closes.
    BOOL closed = CloseHandle(handle);
    int how = Counted(CallClose);
    return how != 0 ? Refused(how) : closed;
}

BOOL SysReplaceFile(const wchar_t* replaced, const wchar_t* replacement, const wchar_t* backup) {
    int how = Counted(CallRename);
    // Windows documents this failure as one that has already moved the replaced file to
    // the backup name; the script leaves it so too.
    if (how == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) MoveFileExW(replaced, backup, 0);
    return how != 0 ? Refused(how)
                    : ReplaceFileW(replaced, replacement, backup, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

BOOL SysMoveFile(const wchar_t* from, const wchar_t* to, bool replace) {
    int how = Counted(CallRename);
    return how != 0 ? Refused(how)
                    : MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0));
}

BOOL SysDeleteFile(const wchar_t* path) {
    int how = Counted(CallUnlink);
    return how != 0 ? Refused(how) : DeleteFileW(path);
}

BOOL SysDeleteByHandle(HANDLE handle) {
    int how = Counted(CallUnlink);
    FILE_DISPOSITION_INFO disposition{TRUE};
    return how != 0 ? Refused(how)
                    : SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
}

BOOL SysSetAttributes(HANDLE handle, DWORD attributes) {
    int how = Counted(CallSetAttribute);
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes;
    return how != 0 ? Refused(how) : SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

DWORD SysGetFileAttributes(const wchar_t* path) {
    int how = Counted(CallStat);
    if (how != 0) {
        Refused(how);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesW(path);
}

DWORD SysGetSecurity(HANDLE handle, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR* security) {
    int how = Counted(CallGetAttribute);
    return how != 0 ? static_cast<DWORD>(how)
                    : GetSecurityInfo(handle, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, security);
}

BOOL SysTruncate(HANDLE handle) {
    int how = Counted(CallTruncate);
    LARGE_INTEGER start{};
    return how != 0 ? Refused(how) : SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}
