#include "child_run.h"

#include <csignal>
#include <grp.h>
#include <cstdio>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "converter.h"
#include "helpers.h"

namespace {

std::string ChildErr;

struct ChildUser {
    uid_t user;
    gid_t group;
    std::vector<gid_t> groups;
};

ChildRun RunConverterInChild(const std::vector<std::string>& args, bool closeStdout, int ignoredSignal,
                             const std::string& folder, const ChildUser* as) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    // Text the test has buffered must not reach the child's standard output.
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // A run that hangs ends after a while instead of holding the test; a run ended by
        // a signal whose default makes a core file leaves none behind.
        alarm(30);
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // A program starts with every signal's default action, whatever handlers the test
        // (or a sanitizer) has installed, but for one its caller may have ignored.
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) signal(signalNumber, SIG_DFL);
        if (ignoredSignal != 0) signal(ignoredSignal, SIG_IGN);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(126);
        if (as != nullptr &&
            (setgroups(as->groups.size(), as->groups.data()) != 0 || setgid(as->group) != 0 || setuid(as->user) != 0)) {
            _exit(126);
        }
        if (closeStdout) close(STDOUT_FILENO);
        else dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        for (int handle : {out[0], out[1], err[0], err[1]}) close(handle);
        std::vector<std::string> storage = {"mordrin"};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& arg : storage) argv.push_back(arg.data());
        argv.push_back(nullptr);
        StartRun(static_cast<int>(storage.size()), argv.data());
        RunConverter();
    }
    close(out[1]);
    close(err[1]);
    ChildRun result;
    result.out = ReadToEnd(out[0]);
    // An explanation is a line or two: it fits in the pipe while standard output is read.
    // It is still shown where the child's standard error went before.
    ChildErr = ReadToEnd(err[0]);
    fputs(ChildErr.c_str(), stderr);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace

const std::string& LastChildErr() { return ChildErr; }

ChildRun RunInChild(const std::vector<std::string>& args, bool closeStdout, int ignoredSignal,
                    const std::string& folder) {
    return RunConverterInChild(args, closeStdout, ignoredSignal, folder, nullptr);
}

ChildRun RunInChildAs(const std::vector<std::string>& args, uid_t user, gid_t group, const std::vector<gid_t>& groups,
                      const std::string& folder) {
    ChildUser as{user, group, groups};
    return RunConverterInChild(args, false, 0, folder, &as);
}
