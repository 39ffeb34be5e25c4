// The calls of an in-place conversion made to fail in turn, on a file that has an owner
// other than the caller's, extended attributes and an inode flag: the file ends with its
// old content or its new one, never half of either, and with everything else it had; a
// failure is reported; a backup is left only when the old content could not be put back.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <linux/fs.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "child_run.h"
#include "helpers.h"
#include "posix/metadata.h"
#include "scripted_syscalls.h"

namespace {

struct InPlaceCase {
    const char* what;
    bool rewrite;  // the mode is refused, so the file is rewritten where it stands
    SyscallKind kind;
    int call;
    int error;
    std::string message;   // empty: the run succeeds
    bool converted;        // the file holds the new content
    bool sameFile;         // with the new content: rewritten, not replaced
    bool backupLeft = false;
    int count = 1;
};

struct Fixture {
    TempDir dir;
    std::string file = dir / "file";
    std::string original, converted;
    FileMetadata metadata;
};

// A file owned by nobody with an attribute and the no-dump flag; false, with the reason,
// where this machine cannot make one.
bool MakeFile(Fixture& fixture, std::string& reason) {
    for (int line = 0; line < 240; ++line) {
        fixture.original += "line " + std::to_string(line) + " of the file\r\n";
        fixture.converted += "line " + std::to_string(line) + " of the file\n";
    }
    WriteFile(fixture.file, fixture.original);
    uid_t user;
    gid_t group;
    if (geteuid() != 0 || !UserIds("nobody", user, group) || chown(fixture.file.c_str(), user, group) != 0) {
        reason = "giving a file to nobody needs root";
        return false;
    }
    if (!SetAttribute(fixture.file, "user.origin", "scanner 7") || !AddFlags(fixture.file, FS_NODUMP_FL)) {
        reason = "the temporary folder's file system has no user attributes or inode flags";
        return false;
    }
    chmod(fixture.file.c_str(), 0640);
    fixture.metadata = MetadataOf(fixture.file);
    return true;
}

}  // namespace

TEST(InPlaceFaults, EachCallFailingLeavesTheOldOrTheNewFileWhole) {
    // In a replacement: open 2 and fstat 3 find the file again, make-temp 1 is the new
    // file, owner 1, mode 1, flags 1-2 and set-flags 1, attributes list 1-2, get 1-3 and
    // set 1 carry what it has; at the close they are carried again (list 3), then fsync 1,
    // close 2 the new file, rename 1, open 3 and fsync 2 flush the folder.
    // In a rewrite: open 3 opens the file for writing, make-temp 2 is the backup, write 1
    // its content, fsync 1 and fsync 2 make it and its folder safe, truncate 1 empties the
    // file, writes 2 to 6 refill it, fsync 3 and close 6 finish it, unlink 1 removes the
    // backup.
    const InPlaceCase cases[] = {
        {"replaced", false, CallOpen, 0, 0, "", true, false},
        {"flags unreadable", false, CallGetFlags, 1, EIO, OpenWriteFailed, false, false},
        {"no flags on this file system", false, CallGetFlags, 1, ENOTTY, "", true, false},
        {"flag refused", false, CallSetFlags, 1, EPERM, "", true, true},
        {"owner refused", false, CallOwner, 1, EPERM, "", true, true},
        {"mode fails", false, CallMode, 1, EIO, OpenWriteFailed, false, false},
        {"attributes unreadable", false, CallListAttributes, 1, EIO, OpenWriteFailed, false, false},
        {"attribute the caller may not read", false, CallGetAttribute, 1, EACCES, "", true, true},
        {"attribute the caller may not set", false, CallSetAttribute, 1, EPERM, "", true, true},
        {"attribute does not fit", false, CallSetAttribute, 1, ENOSPC, OpenWriteFailed, false, false},
        {"attributes unreadable at the close", false, CallListAttributes, 3, EIO, WriteFailed, false, false},
        {"folder cannot be opened to flush", false, CallOpen, 3, EACCES, WriteFailed, true, false},
        {"folder flush fails", false, CallFsync, 2, EIO, WriteFailed, true, false},
        {"rewritten", true, CallOpen, 0, 0, "", true, true},
        {"file cannot be opened to rewrite", true, CallOpen, 3, EACCES, OpenWriteFailed, false, false},
        {"backup cannot be made", true, CallMakeTemp, 2, EACCES, OpenWriteFailed, false, false},
        {"backup write, disk full", true, CallWrite, 1, ENOSPC, OpenWriteFailed, false, false},
        {"backup flush", true, CallFsync, 1, EIO, OpenWriteFailed, false, false},
        {"folder flush after the backup", true, CallFsync, 2, EIO, OpenWriteFailed, false, false},
        {"file cannot be emptied", true, CallTruncate, 1, EIO, OpenWriteFailed, false, false},
        {"rewrite, disk full", true, CallWrite, 3, ENOSPC, WriteFailed, false, false},
        {"rewrite flush", true, CallFsync, 3, EIO, WriteFailed, false, false},
        {"rewrite and putting back both fail", true, CallWrite, 3, EIO, WriteFailed, false, false, true, 100},
        {"rewritten file's close", true, CallClose, 6, EIO, WriteFailed, true, true},
        {"backup cannot be removed", true, CallUnlink, 1, EIO, WriteFailed, true, true, true},
    };
    for (const InPlaceCase& row : cases) {
        SCOPED_TRACE(row.what);
        Fixture fixture;
        std::string reason;
        if (!MakeFile(fixture, reason)) GTEST_SKIP() << reason;
        ino_t before = InodeOf(fixture.file);
        ResetScript(row.kind, row.call, row.error, 0, row.count);
        if (row.rewrite) AlsoFail(CallMode, 1, EPERM);
        ChildRun run = RunInChild({fixture.file, fixture.file, "lf"});
        if (row.call != 0) {
            ASSERT_GE(Script().calls[row.kind], row.call) << "the scripted call was never made";
        }
        EXPECT_EQ(run.out, row.message);
        EXPECT_EQ(run.status, row.message.empty() ? 0 : 1);
        std::vector<std::string> names = Listing(fixture.dir.path);
        if (row.backupLeft) {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0].rfind(".file.mordrin-backup-", 0), 0u) << names[0];
            EXPECT_EQ(ReadFile(fixture.dir / names[0]), fixture.original);
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"file"});
        }
        // Where the old content could not be put back, the backup holds it.
        if (row.backupLeft && !row.converted) continue;
        EXPECT_EQ(ReadFile(fixture.file), row.converted ? fixture.converted : fixture.original);
        EXPECT_EQ(MetadataOf(fixture.file), fixture.metadata);
        EXPECT_EQ(InodeOf(fixture.file) == before, !row.converted || row.sameFile);
    }
    ResetScript();
}

TEST(InPlaceFaults, AnotherFileTakingTheNameMeanwhileIsRefusedAndNeitherChanges) {
    // Open 2 finds the file again for a replacement, open 3 for a rewrite.
    for (bool rewrite : {false, true}) {
        SCOPED_TRACE(rewrite ? "rewrite" : "replacement");
        Fixture fixture;
        std::string reason;
        if (!MakeFile(fixture, reason)) GTEST_SKIP() << reason;
        std::string decoy = "secret\r\n", decoyPath = fixture.dir / "decoy";
        WriteFile(decoyPath, decoy);
        ResetScript(CallOpen, rewrite ? 3 : 2, 0);
        SwapInBefore(decoyPath.c_str(), fixture.file.c_str());
        if (rewrite) AlsoFail(CallMode, 1, EPERM);
        ChildRun run = RunInChild({fixture.file, fixture.file, "lf"});
        EXPECT_EQ(run.out, OpenWriteFailed);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(ReadFile(fixture.file), decoy);
        EXPECT_EQ(Listing(fixture.dir.path), std::vector<std::string>{"file"});
    }
    ResetScript();
}

TEST(InPlaceFaults, AStopRequestDuringARewriteWaitsUntilTheFileIsSafe) {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(signalNumber);
        Fixture fixture;
        std::string reason;
        if (!MakeFile(fixture, reason)) GTEST_SKIP() << reason;
        // Write 3 is the second block of the rewrite.
        ResetScript(CallWrite, 3, 0, signalNumber);
        AlsoFail(CallMode, 1, EPERM);
        ChildRun run = RunInChild({fixture.file, fixture.file, "lf"});
        EXPECT_EQ(run.status, 128 + signalNumber);
        EXPECT_EQ(ReadFile(fixture.file), fixture.converted);
        EXPECT_EQ(Listing(fixture.dir.path), std::vector<std::string>{"file"});
    }
    ResetScript();
}
