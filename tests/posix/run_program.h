#pragma once
// Running the built program as a user or a script would: with its output caught, as
// another user, with limits, in a folder, stopped by a signal after a while.
#include <chrono>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>

struct RunOptions {
    bool closeStdout = false;
    bool stdoutReaderGone = false;
    bool asNobody = false;
    std::vector<gid_t> nobodysGroups;  // supplementary groups of nobody's run
    // Capabilities nobody's run keeps (CAP_CHOWN and the like), as an administrator may
    // grant them to a service account.
    std::vector<int> nobodysCapabilities;
    rlim_t fileSizeLimit = RLIM_INFINITY;
    rlim_t addressSpaceLimit = RLIM_INFINITY;
    std::string program = MORDRIN_PATH;
    std::string folder;  // where the run starts; the test's own folder when empty
    mode_t umask = 022;
    int stopSignal = 0;  // sent to the run after stopAfter
    std::chrono::microseconds stopAfter{0};
};

struct RunResult {
    int status = -1;  // the exit status, or 128 + the signal that ended the run
    std::string out, err;
};

RunResult RunMordrin(const std::vector<std::string>& args, const RunOptions& options = {});

// Whether this run may act as another user; the tests that need one are skipped if not.
bool CanBecomeNobody();
#define REQUIRE_NOBODY() \
    if (!CanBecomeNobody()) GTEST_SKIP() << "acting as the user nobody needs root"
uid_t NobodyId();
gid_t GroupOf(const std::string& user);
