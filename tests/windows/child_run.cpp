// Windows has no fork: the test program starts itself again with the arguments of the
// run, and its main runs the converter in place of the tests (test_main.cpp).
#include "child_run.h"

#include <stdexcept>
#include <windows.h>

// Quoted for the program's own splitter, which has no escapes: test paths hold no quotes.
static std::wstring CommandLine(const std::vector<std::string>& args) {
    std::wstring line = L"mordrin";
    for (const std::string& arg : args) line += L" \"" + std::wstring(arg.begin(), arg.end()) + L"\"";
    return line;
}

ChildRun RunInChild(const std::vector<std::string>& args, bool closeStdout, int) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd, writeEnd;
    if (!CreatePipe(&readEnd, &writeEnd, &inherited, 0)) throw std::runtime_error("CreatePipe");
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = closeStdout ? nullptr : writeEnd;
    std::wstring line = CommandLine(args);
    SetEnvironmentVariableW(L"MORDRIN_CHILD_RUN", L"1");
    PROCESS_INFORMATION process;
    BOOL started = CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    SetEnvironmentVariableW(L"MORDRIN_CHILD_RUN", nullptr);
    CloseHandle(writeEnd);
    if (!started) throw std::runtime_error("CreateProcessW");
    ChildRun result;
    char chunk[4096];
    DWORD got;
    while (ReadFile(readEnd, chunk, sizeof chunk, &got, nullptr) && got > 0) result.out.append(chunk, got);
    CloseHandle(readEnd);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    result.status = static_cast<int>(status);
    return result;
}
