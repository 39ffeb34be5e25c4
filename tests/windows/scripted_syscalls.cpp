// The scripted Windows system calls, and the script in a named shared mapping that a
// child process opens again by the name it finds in its environment.
#include "scripted_syscalls.h"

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

void AppendWaitingLine() {}

void AppendLine(const char* path) {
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

HANDLE SysCreateFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    int how = Scripted(disposition == CREATE_NEW ? CallMakeTemp : CallOpen);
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
    return CreateFileW(path, access, share, nullptr, disposition, flags, nullptr);
}

BOOL SysGetFileInformation(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
    int how = Scripted(CallFstat);
    return how != 0 ? Refused(how) : GetFileInformationByHandle(handle, information);
}

BOOL SysGetFileSize(HANDLE handle, LARGE_INTEGER* size) {
    int how = Scripted(CallFstat);
    return how != 0 ? Refused(how) : GetFileSizeEx(handle, size);
}

BOOL SysReadFile(HANDLE handle, void* block, DWORD count, DWORD* got) {
    int how = Scripted(CallRead);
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
    int how = Scripted(CallWrite);
    if (how == NoProgress) {
        *written = 0;
        return TRUE;
    }
    if (how == Partly) count /= 2;
    else if (how != 0) return Refused(how);
    return WriteFile(handle, block, count, written, nullptr);
}

BOOL SysFlushFileBuffers(HANDLE handle) {
    int how = Scripted(CallFsync);
    return how != 0 ? Refused(how) : FlushFileBuffers(handle);
}

BOOL SysCloseHandle(HANDLE handle) {
    // A failing close still closes.
    BOOL closed = CloseHandle(handle);
    int how = Scripted(CallClose);
    return how != 0 ? Refused(how) : closed;
}

BOOL SysReplaceFile(const wchar_t* replaced, const wchar_t* replacement) {
    int how = Scripted(CallRename);
    return how != 0 ? Refused(how)
                    : ReplaceFileW(replaced, replacement, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
}

BOOL SysMoveFile(const wchar_t* from, const wchar_t* to) {
    int how = Scripted(CallRename);
    return how != 0 ? Refused(how) : MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

BOOL SysDeleteFile(const wchar_t* path) {
    int how = Scripted(CallUnlink);
    return how != 0 ? Refused(how) : DeleteFileW(path);
}

BOOL SysTruncate(HANDLE handle) {
    int how = Scripted(CallTruncate);
    LARGE_INTEGER start{};
    return how != 0 ? Refused(how) : SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}
