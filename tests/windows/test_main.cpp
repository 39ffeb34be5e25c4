// The Windows test program's entry: started by RunInChild, it is a run of the converter;
// otherwise it runs the tests.
#include <gtest/gtest.h>

#include <csignal>
#include <windows.h>

#include "converter.h"
#include "platform/windows/inplace.h"

namespace {

// A script's signal stands, in a child run, for what happens to a run on Windows at the
// chosen call, which the C runtime's signals cannot carry themselves.

// SIGTERM: the run is killed there, as Task Manager or a power cut would end it: no code
// of the run's own goes on.
constexpr UINT KilledStatus = 143;
void Killed(int) { TerminateProcess(GetCurrentProcess(), KilledStatus); }

// SIGINT: Ctrl+C is pressed there. The console runs the stop handler on a thread of its
// own; the run goes on once the handler has returned, if it does.
void CtrlC(int) {
    HANDLE thread = CreateThread(
        nullptr, 0, [](void*) -> DWORD { return StopRequested(CTRL_C_EVENT); }, nullptr, 0, nullptr);
    if (thread == nullptr) abort();
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// SIGBREAK: another program changes the file that MORDRIN_CHANGE_FILE names, as
// MORDRIN_CHANGE says: "append" adds a line; "overwrite" changes its first byte and puts
// its time of last write back, so that only its time of last change tells; "hold" opens
// it for writing, sharing everything, and keeps it open for the rest of the run. Where
// the run keeps others from writing the file, the other program is turned away, as it
// would be.
void Changed(int) {
    wchar_t path[MAX_PATH], how[16];
    if (GetEnvironmentVariableW(L"MORDRIN_CHANGE_FILE", path, MAX_PATH) == 0 ||
        GetEnvironmentVariableW(L"MORDRIN_CHANGE", how, 16) == 0) {
        abort();
    }
    bool append = wcscmp(how, L"append") == 0, hold = wcscmp(how, L"hold") == 0;
    DWORD access = append ? FILE_APPEND_DATA : hold ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
    HANDLE file = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) return;
    if (file == INVALID_HANDLE_VALUE) abort();
    if (hold) return;
    static const char line[] = "another program's line\r\n";
    FILETIME written;
    DWORD done;
    bool changed = append ? WriteFile(file, line, sizeof line - 1, &done, nullptr)
                          : GetFileTime(file, nullptr, nullptr, &written) && WriteFile(file, "L", 1, &done, nullptr) &&
                                SetFileTime(file, nullptr, nullptr, &written);
    if (!changed) abort();
    CloseHandle(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (GetEnvironmentVariableW(L"MORDRIN_CHILD_RUN", nullptr, 0) > 0) {
        signal(SIGTERM, Killed);
        signal(SIGINT, CtrlC);
        signal(SIGBREAK, Changed);
        StartRun(argc, argv);
        RunConverter();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
