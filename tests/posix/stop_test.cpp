// A stop signal during an in-place conversion: the file keeps its old or its new content,
// and no temporary file is left.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "child_run.h"
#include "helpers.h"
#include "scripted_syscalls.h"

TEST(Stops, AStopRequestDuringAnInPlaceConversionLeavesOldOrNewContentAndNoTemporaryFile) {
    struct StopCase {
        SyscallKind kind;
        int call;
        bool replaced;  // the request came too late to keep the original
    };
    // Write 1 is the first block; the rename runs with these signals held back, so a
    // request that arrives during it takes effect only once the new content is in place.
    const StopCase moments[] = {{CallWrite, 1, false}, {CallWrite, 3, false}, {CallFsync, 1, false},
                                {CallRename, 1, true}};
    std::string original, converted;
    for (int line = 0; line < 500; ++line) {
        original += "line " + std::to_string(line) + "\n";
        converted += "line " + std::to_string(line) + "\r\n";
    }
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        for (const StopCase& moment : moments) {
            SCOPED_TRACE(testing::Message() << "signal " << signalNumber << " at call "
                                            << moment.call << " of kind " << moment.kind);
            TempDir dir;
            std::string file = dir / "file";
            WriteFile(file, original);
            ResetScript(moment.kind, moment.call, 0, signalNumber);
            ChildRun run = RunInChild({file, file, "crlf"});
            EXPECT_EQ(run.status, 128 + signalNumber);
            EXPECT_EQ(ReadFile(file), moment.replaced ? converted : original);
            EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
        }
    }
    ResetScript();
}

TEST(Stops, AStopSignalTheCallerIgnoredStaysIgnoredAndTheRunCompletes) {
    std::string original = std::string(3000, 'a') + "\n", converted = std::string(3000, 'a') + "\r\n";
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(testing::Message() << "signal " << signalNumber);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, original);
        ResetScript(CallWrite, 1, 0, signalNumber);
        ChildRun run = RunInChild({file, file, "crlf"}, false, signalNumber);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(ReadFile(file), converted);
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    }
    ResetScript();
}
