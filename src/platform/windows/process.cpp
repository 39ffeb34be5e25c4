#include "platform/platform.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

#include "command_line.h"
#include "inplace.h"
#include "platform/shown.h"

// The start of the program's image; places in the code are reported relative to it, so
// that they fit eight hex digits and do not change from run to run.
extern "C" IMAGE_DOS_HEADER __ImageBase;


// Arguments after the third are never read, so no more tokens are split off.
constexpr size_t TokensRead = 4;
static std::vector<std::wstring> Tokens;

void StartRun(int, char**) {
    // The C runtime splits the command line by rules of its own, with escapes, and hands
    // main narrow strings in which a name outside the code page is lost. The program
    // splits the whole wide line itself.
    Tokens = SplitCommandLine(GetCommandLineW(), TokensRead);
    // A missing disk or drive is an error to report, not a window to wait on.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Ctrl+C, Ctrl+Break and a closed console: a process started with Ctrl+C ignored
    // still ignores it, since the console then calls no handler for it.
    SetConsoleCtrlHandler(StopRequested, TRUE);
}

int RawArgumentCount() { return static_cast<int>(Tokens.size()); }

const wchar_t* RawArgument(int index) { return Tokens[static_cast<size_t>(index)].c_str(); }

void WriteMessageLine(const char* text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD type = GetFileType(out);
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return;
    // Text and line end go out in one request, at once, so that lines from several runs
    // sharing a console or a file do not interleave, and none is lost if the run is
    // stopped. A failure is dropped on purpose.
    char line[256];
    size_t length = strnlen(text, sizeof line - 2);
    memcpy(line, text, length);
    memcpy(line + length, "\r\n", 2);
    DWORD written;
    WriteFile(out, line, static_cast<DWORD>(length + 2), &written, nullptr);
}

// To a console, in its own units, so that every name shows as it is; to a file or a
// pipe, in UTF-8.
void WriteExplanation(const wchar_t* path, const char* reason) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
    std::string line = "mordrin: ";
    if (path != nullptr) line += Shown(Utf8(path)) + ": ";
    line += Shown(reason) + "\r\n";
    // One request, as for a message line; a failure is dropped on purpose.
    DWORD mode, written;
    if (GetConsoleMode(error, &mode)) {
        int length = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
        std::wstring units(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), units.data(), length);
        WriteConsoleW(error, units.data(), static_cast<DWORD>(units.size()), &written, nullptr);
        return;
    }
    DWORD type = GetFileType(error);
    if (type != FILE_TYPE_CHAR && type != FILE_TYPE_DISK && type != FILE_TYPE_PIPE) return;
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

void EndRun(int status) {
    DiscardReplacement();
    // TerminateProcess runs no library's code on the way out, where ExitProcess would run
    // every library's detach code once the other threads are stopped: a stop handler's
    // thread, or a lock it held, could then hold the end up. The program keeps nothing
    // that such code would flush.
    TerminateProcess(GetCurrentProcess(), ExitStatus(status));
    ExitProcess(ExitStatus(status));
}

[[noreturn]] static void RunTimeError(int code, const void* place) {
    char report[64];
    auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(place) -
                                        reinterpret_cast<uintptr_t>(&__ImageBase));
    snprintf(report, sizeof report, "Runtime error%4d at %08X", code, static_cast<unsigned>(offset));
    WriteMessageLine(report);
    WriteExplanation(nullptr, "there is not enough memory to hold the whole input; nothing was written");
    EndRun(code);
}

// Pages fresh from the system come zeroed already.
static unsigned char* CommitZeroed(size_t length, const void* caller) {
    void* block = VirtualAlloc(nullptr, length, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block == nullptr) RunTimeError(RunTimeErrorOutOfMemory, caller);
    return static_cast<unsigned char*>(block);
}

__attribute__((noinline)) unsigned char* AllocateImage(size_t size) {
    return CommitZeroed(size + 2, __builtin_return_address(0));
}

__attribute__((noinline)) unsigned char* GrowImage(unsigned char* block, size_t oldSize, size_t newSize) {
    unsigned char* grown = CommitZeroed(newSize + 2, __builtin_return_address(0));
    memcpy(grown, block, oldSize);
    VirtualFree(block, 0, MEM_RELEASE);
    return grown;
}

bool ProcessorRuns(InstructionSet set) {
    switch (set) {
        case Sse42AndPopcnt:
            return __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
        case Avx2:
            return __builtin_cpu_supports("avx2");
        case Avx512ForTheScan:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                   __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
    }
    return false;
}
