/*
 * Runs a child process with its standard output and error sent to inheritable pipes, or its output
 * to a new file or nowhere, then collects both streams and its exit status. RunProcess starts the
 * child and passes each pipe's read end to ReadAll, which drains and closes it.
 */
#include "process.h"

#include <stdexcept>
#include <windows.h>

std::string ReadAll(HANDLE pipe) {
    std::string text;
    char chunk[4096];
    DWORD got;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) text.append(chunk, got);
    CloseHandle(pipe);
    return text;
}

Finished RunProcess(const wchar_t* application, std::wstring line, const wchar_t* folder, bool withStdout,
                    const wchar_t* stdoutFile) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(&outRead, &outWrite, &inherited, 0) || !CreatePipe(&errRead, &errWrite, &inherited, 0))
        throw std::runtime_error("CreatePipe");
    // Only the write ends may reach the child; an inherited read end would be harmless, but the
    // parent keeps them private.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    HANDLE file = stdoutFile == nullptr ? INVALID_HANDLE_VALUE
                                        : CreateFileW(stdoutFile, GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stdoutFile != nullptr && file == INVALID_HANDLE_VALUE) throw std::runtime_error("CreateFileW");
    // A file path wins over withStdout; with neither, the child gets no standard output.
    startup.hStdOutput = stdoutFile != nullptr ? file : withStdout ? outWrite : nullptr;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process;
    BOOL started =
        CreateProcessW(application, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder, &startup, &process);
    // The parent's write ends must be closed, or ReadAll would never see end of pipe.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    if (!started) throw std::runtime_error("CreateProcessW");
    Finished result;
    result.out = ReadAll(outRead);
    result.err = ReadAll(errRead);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Exit codes above INT_MAX, such as 0xC0000005, come out negative.
    result.status = static_cast<int>(status);
    return result;
}
