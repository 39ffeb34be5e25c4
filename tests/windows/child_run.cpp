// Windows has no fork: the test program starts itself again with the arguments of the
// run, and its main runs the converter in place of the tests (test_main.cpp).
#include "child_run.h"

#include <windows.h>

#include "process.h"

// Quoted for the program's own splitter, which has no escapes: test paths hold no quotes.
static std::wstring CommandLine(const std::vector<std::string>& args) {
    std::wstring line = L"mordrin";
    for (const std::string& arg : args) line += L" \"" + std::wstring(arg.begin(), arg.end()) + L"\"";
    return line;
}

ChildRun RunInChild(const std::vector<std::string>& args, bool closeStdout, int, const std::string&) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    SetEnvironmentVariableW(L"MORDRIN_CHILD_RUN", L"1");
    Finished finished = RunProcess(self, CommandLine(args), nullptr, !closeStdout);
    SetEnvironmentVariableW(L"MORDRIN_CHILD_RUN", nullptr);
    return {finished.status, finished.out, finished.err};
}
