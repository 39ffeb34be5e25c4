#pragma once
#include <string>
#include <vector>

struct ChildRun {
    int status = -1;  // the exit status, or 128 + the signal that ended the run
    std::string out;
};

// Runs the whole converter, from its start-up on, in a child process of the test with
// the given arguments after the program's name. Whatever the script of system calls says
// holds in the child, and what it records comes back. On POSIX the child can start with
// standard output closed, or with a signal ignored, as a caller such as nohup leaves it,
// and in a folder of its own.
ChildRun RunInChild(const std::vector<std::string>& args, bool closeStdout = false, int ignoredSignal = 0,
                    const std::string& folder = "");

#if !defined(_WIN32)
#include <sys/types.h>
// The same, as another user in the given groups would run it.
ChildRun RunInChildAs(const std::vector<std::string>& args, uid_t user, gid_t group, const std::vector<gid_t>& groups,
                      const std::string& folder = "");
// What the last child run wrote on standard error, as on Windows (windows/child_err.h).
const std::string& LastChildErr();
#endif
