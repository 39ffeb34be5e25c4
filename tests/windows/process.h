#pragma once
// Starting a program and collecting what it writes, for the Windows tests.
#include <string>

struct Finished {
    int status = -1;
    std::string out, err;
};

// Everything that can be read from the handle (a pipe, a file) until its end; closes it.
std::string ReadAll(void* handle);

// Starts the program at `application` (or, when it is null, the one the command line
// names first) with exactly `line` as its command line, in `folder` unless it is null,
// its standard output and error sent to pipes (or no standard output at all, or standard
// output to a new file at stdoutFile), and waits for it to end.
Finished RunProcess(const wchar_t* application, std::wstring line, const wchar_t* folder = nullptr,
                    bool withStdout = true, const wchar_t* stdoutFile = nullptr);
