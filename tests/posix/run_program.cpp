/*
 * Starts the built program in a forked child with its stdout and stderr on pipes, and gathers both
 * and the exit status in the parent. Before exec the child sets, in this order, its output
 * handles, the umask, the starting folder, the user and capabilities, and the resource limits; the
 * folder is entered while the child still runs as the caller. The parent may send a signal after a
 * delay, then reads stdout and stderr to their ends and waits. The nobody helpers look the user up
 * through UserIds.
 */
#include "posix/run_program.h"

#include <cstdio>
#include <filesystem>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "helpers.h"
#include "posix/metadata.h"

namespace {

// Exit status 126 marks a child that failed before or at exec; once stderr is on its pipe,
// perror's step name and errno reason reach the test there.
[[noreturn]] void ChildFails(const char* what) {
    perror(what);
    _exit(126);
}

// The built program, copied where any user can run it: the build folder may lie in a
// folder that only its owner can enter, such as /root.
const std::string& ProgramForAnyUser() {
    static TempDir folder;
    // Made once, on first use; the folder and copy last for the whole test program, and later
    // calls return the same path.
    static const std::string program = [] {
        std::string path = folder / "mordrin";
        std::filesystem::copy_file(MORDRIN_PATH, path);
        chmod(path.c_str(), 0755);
        return path;
    }();
    return program;
}

// Becomes nobody, in the given extra groups, keeping the given capabilities across the
// change of user and the program's start (as ambient capabilities).
void DropToNobody(const std::vector<gid_t>& groups, const std::vector<int>& capabilities) {
    uid_t user;
    gid_t group;
    if (!UserIds("nobody", user, group)) ChildFails("no user nobody");
    // PR_SET_KEEPCAPS keeps the permitted set across setuid, which otherwise clears it on leaving
    // uid 0; groups and gid change before setuid, since nobody could not change them afterwards.
    if (!capabilities.empty() && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) ChildFails("keeping capabilities");
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(group) != 0 || setuid(user) != 0) {
        ChildFails("dropping to nobody");
    }
    if (capabilities.empty()) return;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct sets[2]{};
    for (int capability : capabilities) {
        // Version 3 data has two 32-bit words per set, so capability 33 sets bit 1 of sets[1].
        uint32_t bit = 1u << (capability % 32);
        sets[capability / 32].permitted |= bit;
        sets[capability / 32].effective |= bit;
        sets[capability / 32].inheritable |= bit;
    }
    if (syscall(SYS_capset, &header, sets) != 0) ChildFails("setting capabilities");
    for (int capability : capabilities) {
        // A capability can be raised ambient only when it is already permitted and inheritable;
        // ambient ones survive execve for a user that is not root.
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0) ChildFails("ambient capability");
    }
}

void Limit(int resource, rlim_t value) {
    // RLIM_INFINITY keeps the inherited limit; otherwise soft and hard limits are both set, so the
    // run cannot raise them back.
    if (value == RLIM_INFINITY) return;
    rlimit limit{value, value};
    if (setrlimit(resource, &limit) != 0) ChildFails("setrlimit");
}

}  // namespace

bool CanBecomeNobody() {
    uid_t user;
    gid_t group;
    // Only an effective uid of 0 can switch to nobody, and the user must exist.
    return geteuid() == 0 && UserIds("nobody", user, group);
}

uid_t NobodyId() {
    uid_t user = 0;
    gid_t group = 0;
    // The result of UserIds is ignored; 0 comes back when there is no user nobody.
    UserIds("nobody", user, group);
    return user;
}

gid_t GroupOf(const std::string& name) {
    uid_t user = 0;
    gid_t group = 0;
    // The user's primary group, or 0 when the user does not exist.
    UserIds(name, user, group);
    return group;
}

RunResult RunMordrin(const std::vector<std::string>& args, const RunOptions& options) {
    // Only the default build path is copied; a program given elsewhere runs from where it is.
    std::string program = options.asNobody && options.program == MORDRIN_PATH ? ProgramForAnyUser() : options.program;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    // Closed before the fork, so neither process holds a reader and the program's writes to stdout
    // find none.
    if (options.stdoutReaderGone) close(out[0]);
    pid_t child = fork();
    if (child == 0) {
        if (options.closeStdout) close(STDOUT_FILENO);
        else dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // Afterwards only descriptors 1 and 2 hold write ends, so the pipes reach end of file once
        // the program and what it leaves running close them.
        close(out[1]);
        close(err[0]);
        close(err[1]);
        if (!options.stdoutReaderGone) close(out[0]);
        umask(options.umask);
        if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) ChildFails("chdir");
        if (options.asNobody) DropToNobody(options.nobodysGroups, options.nobodysCapabilities);
        Limit(RLIMIT_FSIZE, options.fileSizeLimit);
        Limit(RLIMIT_AS, options.addressSpaceLimit);
        // A build for another processor runs under its emulator, which takes the program
        // as its first argument.
        std::string emulator = MORDRIN_EMULATOR;
        std::vector<char*> argv;
        if (!emulator.empty()) argv.push_back(emulator.data());
        argv.push_back(program.data());
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        // execvp searches PATH when argv[0] has no slash, such as an emulator given by name.
        execvp(argv[0], argv.data());
        ChildFails("exec");
    }
    // Without closing the parent's write ends, ReadToEnd would never see end of file.
    close(out[1]);
    close(err[1]);
    if (options.stopSignal != 0) {
        std::this_thread::sleep_for(options.stopAfter);
        kill(child, options.stopSignal);
    }
    RunResult result;
    if (!options.stdoutReaderGone) result.out = ReadToEnd(out[0]);
    result.err = ReadToEnd(err[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // For example, a run ended by SIGTERM (15) gives 143, as a shell reports it.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
