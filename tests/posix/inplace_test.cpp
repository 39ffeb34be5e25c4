// The in-place conversion run in a child process, as a user's run, with its system calls
// scripted: each call failing in turn; another program's file, link, FIFO, folder or
// appended line put in the way at every call; every signal that ends a process; a kill
// at every step of a rewrite, followed by the same command.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <linux/fs.h>
#include <string>
#include <iostream>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>
#include <vector>

#include "child_run.h"
#include "helpers.h"
#include "posix/metadata.h"
#include "scripted_syscalls.h"

namespace {

const std::string Original = NumberedLines("\r\n");
const std::string Converted = NumberedLines("\n");

// Makes the run rewrite the file where it stands, as when the caller may not give a new
// file the old one's mode.
void ForceRewrite() { AlsoFail(CallMode, 1, EPERM); }

bool Nobody(uid_t& user, gid_t& group) { return geteuid() == 0 && UserIds("nobody", user, group); }
#define REQUIRE_ROOT_AND_NOBODY(user, group) \
    if (!Nobody(user, group)) GTEST_SKIP() << "acting for or as the user nobody needs root"

// A file owned by nobody with an attribute and the no-dump flag, which a run as root
// converts; false, with the reason, where this machine cannot make one.
struct Fixture {
    TempDir dir;
    std::string file = dir / "file";
    FileMetadata metadata;
};

bool MakeFile(Fixture& fixture, std::string& reason) {
    WriteFile(fixture.file, Original);
    uid_t user;
    gid_t group;
    if (!Nobody(user, group) || chown(fixture.file.c_str(), user, group) != 0) {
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

std::vector<std::string> Backups(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& name : Listing(folder))
        if (name == ".file.mordrin-backup") found.push_back(name);
    return found;
}

}  // namespace

TEST(InPlaceFaults, EachCallFailingLeavesTheOldOrTheNewFileWhole) {
    struct InPlaceCase {
        const char* what;
        bool rewrite;  // the mode is refused, so the file is rewritten where it stands
        SyscallKind kind;
        int call;
        int error;
        std::string message;  // empty: the run succeeds
        bool converted;       // the file holds the new content
        bool sameFile;        // with the new content: rewritten, not replaced
        bool backupLeft = false;
        int count = 1;
        SyscallFault also = {CallOpen, 0, 0, 0};  // a second failure, where a first one leads
    };
    // The run is started in the file's folder. Stat 1 asks where the output leads; the
    // input's walk takes open-path 1 and stats 2-3, and stat 4 looks for a backup; open 1
    // is the input, stat 5 asks again where the output leads. In place, open 2 opens the
    // file again, getflags 1 reads its flags, stat 6 its folder's, leases 1-2 look for a
    // writer, stat 7 looks for a backup again and stat 8 whether the file is mounted
    // over; make-temp 1 is the new file, without a name, and stat 9 sees that /proc can
    // give it one. The carry reads flags 2-3 and sets flag 1, reads the extended inode
    // attributes 1-2, sets owner 1, lists attributes 1-4, gets 1-3 and sets 1, sets mode
    // 1, then compares. At the close it carries again (list 9 on); then fsync 1 the new
    // file, link 1 names it, close 2, rename 1 exchanges it with the old file, unlink 1
    // removes the old one; open 3 opens the folder for reading, fsync 2 flushes it.
    // In a rewrite: getattr 4 looks for capabilities, open 3 opens the file for writing,
    // make-temp 2 is the backup, getattr 5 reads the file's access list, owner 2 and mode
    // 2 give the backup the file's readers, write 1 its content, fsync 1 and link 1 make
    // it safe and name it, close 3, open 4 the folder, fsync 2 flushes it; truncate 1
    // empties the file, writes 2 to 6 refill it, fsync 3 and close 4 finish it, unlink 1
    // removes the backup, fsync 4 the folder.
    const InPlaceCase cases[] = {
        {"replaced", false, CallOpen, 0, 0, "", true, false},
        {"folder cannot be opened for reading, so flushed with its file system", false, CallOpen, 3, EACCES, "", true,
         false},
        {"and that flush fails", false, CallOpen, 3, EACCES, WriteFailed, true, false, false, 1, {CallFsync, 2, 1, EIO}},
        {"no /proc to name an unnamed file", false, CallStat, 9, ENOENT, "", true, false},
        {"nor a way to name one without it", false, CallStat, 9, ENOENT, "", true, false, false, 1,
         {CallLink, 1, 2, ENOENT}},
        {"file system without unnamed files", false, CallMakeTemp, 1, EOPNOTSUPP, "", true, false},
        {"whether a backup lies beside it cannot be told", false, CallStat, 4, EIO, OpenReadFailed, false, false},
        {"nor when it is opened again", false, CallStat, 7, EIO, OpenWriteFailed, false, false},
        {"folder's flags unreadable", false, CallStat, 6, EIO, "", true, false},
        {"no leases on this file system", false, CallLease, 1, EINVAL, "", true, false},
        {"flags unreadable", false, CallGetFlags, 2, EIO, OpenWriteFailed, false, false},
        {"no flags on this file system", false, CallGetFlags, 2, ENOTTY, "", true, false},
        {"flag refused", false, CallSetFlags, 1, EPERM, "", true, true},
        {"extended inode attributes unreadable", false, CallGetFsAttributes, 1, EIO, OpenWriteFailed, false, false},
        {"no extended inode attributes on this file system", false, CallGetFsAttributes, 1, ENOTTY, "", true, false},
        {"owner refused", false, CallOwner, 1, EPERM, "", true, true},
        {"owner outside the user namespace", false, CallOwner, 1, EINVAL, "", true, true},
        {"owner accepted and dropped by the file system", false, CallOwner, 1, Ignored, "", true, true},
        {"mode fails", false, CallMode, 1, EIO, OpenWriteFailed, false, false},
        {"attributes unreadable", false, CallListAttributes, 1, EIO, OpenWriteFailed, false, false},
        {"attribute the caller may not read", false, CallGetAttribute, 1, EACCES, "", true, true},
        {"attribute the caller may not set", false, CallSetAttribute, 1, EPERM, "", true, true},
        {"attribute does not fit", false, CallSetAttribute, 1, ENOSPC, OpenWriteFailed, false, false},
        {"attributes unreadable at the close", false, CallListAttributes, 9, EIO, WriteFailed, false, false},
        {"new file's flush fails", false, CallFsync, 1, EIO, WriteFailed, false, false},
        {"new file cannot be named", false, CallLink, 1, ENOSPC, WriteFailed, false, false, false, 2},
        {"no exchange on this file system", false, CallRename, 1, EINVAL, "", true, false},
        {"exchange fails", false, CallRename, 1, EIO, WriteFailed, false, false},
        {"old file cannot be removed", false, CallUnlink, 1, EIO, WriteFailed, true, false},
        {"folder flush fails", false, CallFsync, 2, EIO, WriteFailed, true, false},
        {"rewritten", true, CallOpen, 0, 0, "", true, true},
        {"file cannot be opened to rewrite", true, CallOpen, 3, EACCES, OpenWriteFailed, false, false},
        {"capabilities cannot be looked for", true, CallGetAttribute, 4, EIO, OpenWriteFailed, false, false},
        {"backup cannot be made", true, CallMakeTemp, 2, EACCES, OpenWriteFailed, false, false},
        {"backup write, disk full", true, CallWrite, 1, ENOSPC, OpenWriteFailed, false, false},
        {"backup's group refused", true, CallOwner, 2, EPERM, "", true, true},
        {"backup flush", true, CallFsync, 1, EIO, OpenWriteFailed, false, false},
        {"backup cannot be named", true, CallLink, 1, EIO, OpenWriteFailed, false, false, false, 2},
        {"folder flush after the backup", true, CallFsync, 2, EIO, OpenWriteFailed, false, false},
        {"file cannot be emptied", true, CallTruncate, 1, EIO, OpenWriteFailed, false, false},
        {"rewrite, disk full", true, CallWrite, 3, ENOSPC, WriteFailed, false, false},
        {"rewrite flush", true, CallFsync, 3, EIO, WriteFailed, false, false},
        {"rewrite and putting back both fail", true, CallWrite, 3, EIO, WriteFailed, false, false, true, 100},
        {"rewrite and flushing what was put back both fail", true, CallFsync, 3, EIO, WriteFailed, false, false,
         true, 2},
        {"rewritten file's close", true, CallClose, 4, EIO, WriteFailed, true, true},
        {"backup cannot be removed", true, CallUnlink, 1, EIO, WriteFailed, true, true, true},
    };
    for (const InPlaceCase& row : cases) {
        SCOPED_TRACE(row.what);
        Fixture fixture;
        std::string reason;
        if (!MakeFile(fixture, reason)) GTEST_SKIP() << reason;
        ino_t before = InodeOf(fixture.file);
        ResetScript(row.kind, row.call, row.error, 0, row.count);
        if (row.rewrite) ForceRewrite();
        if (row.also.call != 0) AlsoFail(row.also.kind, row.also.call, row.also.error, row.also.count);
        ChildRun run = RunInChild({"file", "file", "lf"}, false, 0, fixture.dir.path);
        if (row.call != 0) {
            ASSERT_GE(Script().calls[row.kind], row.call) << "the scripted call was never made";
        }
        EXPECT_EQ(run.out, row.message);
        EXPECT_EQ(run.status, row.message.empty() ? 0 : 1);
        std::vector<std::string> backups = Backups(fixture.dir.path);
        if (row.backupLeft) {
            ASSERT_EQ(backups.size(), 1u);
            EXPECT_EQ(ReadFile(fixture.dir / backups[0]), Original);
            EXPECT_EQ(Listing(fixture.dir.path), (std::vector<std::string>{backups[0], "file"}));
        } else {
            EXPECT_EQ(Listing(fixture.dir.path), std::vector<std::string>{"file"});
        }
        // Where the old content could not be put back, the backup holds it.
        if (row.backupLeft && !row.converted) continue;
        EXPECT_EQ(ReadFile(fixture.file), row.converted ? Converted : Original);
        EXPECT_EQ(MetadataOf(fixture.file), fixture.metadata);
        EXPECT_EQ(InodeOf(fixture.file) == before, !row.converted || row.sameFile);
    }
    ResetScript();
}

// Another user's folder with their file, and beside it a folder of root's with a file
// that user may not even read. Root converts the user's file in place, as `find -exec`
// would, while the user puts things in its way.
struct Attack {
    TempDir dir;
    std::string home = dir / "home", file = home + "/file", secret = dir / "secret/file";
    const std::string secretContent = "root's own\r\nfile\r\n";
    const std::string decoyContent = "the user's newer\r\nfile\r\n";
    ino_t secretInode = 0;
};

enum AttackKind {
    NewerFile, LinkToSecret, Fifo, FolderToLink, AppendedLine, ModeChanged, RewrittenKeepingTimes, AttackKinds
};
const char* const AttackNames[] = {"a newer file",    "a link to root's file", "a FIFO",
                                   "the folder made a link", "a line appended", "the mode changed",
                                   "rewritten keeping size and times"};

// What another program makes of the file when it rewrites it keeping its size and times.
std::string EveryLMadeUpper(std::string text) {
    for (char& byte : text)
        if (byte == 'l') byte = 'L';
    return text;
}

void PrepareAttack(Attack& attack, AttackKind kind, uid_t user, gid_t group) {
    std::filesystem::create_directory(attack.home);
    std::filesystem::create_directory(attack.dir / "secret");
    chmod((attack.dir / "secret").c_str(), 0700);
    WriteFile(attack.secret, attack.secretContent);
    chmod(attack.secret.c_str(), 0600);
    attack.secretInode = InodeOf(attack.secret);
    WriteFile(attack.file, Original);
    std::string prepared = attack.home + "/prepared";
    if (kind == NewerFile) WriteFile(prepared, attack.decoyContent);
    if (kind == LinkToSecret) symlink("../secret/file", prepared.c_str());
    if (kind == Fifo) mkfifo(prepared.c_str(), 0666);
    if (kind == FolderToLink) {
        prepared = attack.dir / "prepared";
        symlink("secret", prepared.c_str());
    }
    for (const std::string& path : {attack.home, attack.file, prepared}) lchown(path.c_str(), user, group);
    if (kind == FolderToLink) SwapInBefore(prepared.c_str(), attack.home.c_str(), true);
    else if (kind == AppendedLine) AppendBefore(attack.file.c_str());
    else if (kind == ModeChanged) ChangeModeBefore(attack.file.c_str(), 0600);
    else if (kind == RewrittenKeepingTimes) RewriteBefore(attack.file.c_str());
    else SwapInBefore(prepared.c_str(), attack.file.c_str());
}

TEST(InPlaceAttacks, WhateverIsPutInTheWayAtAnyCallRootWritesOnlyTheFileItReadAndLosesNoChange) {
    uid_t user;
    gid_t group;
    REQUIRE_ROOT_AND_NOBODY(user, group);
    // A replacement; one where the file system has no leases to tell who opens the file;
    // one where it cannot exchange two names (FAT), so that a plain rename follows the
    // last look; and a rewrite.
    enum Way { Replacement, WithoutLeases, WithoutExchange, Rewrite };
    const char* const WayNames[] = {"replacement, ", "no leases, ", "no exchange, ", "rewrite, "};
    for (Way way : {Replacement, WithoutLeases, WithoutExchange, Rewrite}) {
        bool rewrite = way == Rewrite;
        auto disturbWay = [way] {
            if (way == Rewrite) ForceRewrite();
            if (way == WithoutLeases) AlsoFail(CallLease, 1, EINVAL, 1000);
            if (way == WithoutExchange) AlsoFail(CallRename, 1, EINVAL);
        };
        // The calls of an undisturbed run, each of which gets its turn to be disturbed; and
        // those of the last look before a plain rename, where a file system without an
        // exchange of names cannot keep another program's change: from the exchange it
        // could not make to the rename.
        // Without leases, a rewrite that keeps the file's size and times is seen only by the
        // look before the exchange: not in the instant between it and the exchange.
        // In a rewrite, from the moment the file is emptied on, a change that keeps its size
        // and times is lost with the old content: no program that rewrites a file where it
        // stands can avoid that. Until then it is seen, even where an overlay file system
        // gives the file a new change time of its own.
        int calls[CallKinds];
        std::vector<std::pair<int, int>> lastLook, beforeExchange, rewriting;
        {
            Attack quiet;
            ResetScript();
            PrepareAttack(quiet, AppendedLine, user, group);
            AppendBefore("");
            disturbWay();
            ChildRun run = RunInChild({quiet.file, quiet.file, "lf"});
            ASSERT_EQ(run.status, 0) << run.out;
            ASSERT_EQ(ReadFile(quiet.file), Converted);
            std::copy(std::begin(Script().calls), std::end(Script().calls), calls);
            int seen[CallKinds] = {};
            for (size_t at = 0; at < Script().orderCount; ++at) {
                SyscallKind kind = Script().order[at];
                ++seen[kind];
                if (way == WithoutExchange && seen[CallRename] >= 1 && !(kind == CallRename && seen[kind] == 1))
                    lastLook.push_back({kind, seen[kind]});
                if (way == WithoutLeases && seen[CallRename] == 0) {
                    if (kind == CallFstat) beforeExchange.clear();
                    else beforeExchange.push_back({kind, seen[kind]});
                }
                if (way == WithoutLeases && kind == CallRename && seen[kind] == 1) beforeExchange.push_back({kind, 1});
                if (way == Rewrite && seen[CallTruncate] >= 1) rewriting.push_back({kind, seen[kind]});
                if (kind == CallRename && seen[kind] == 2) break;
            }
        }
        for (int kind = 0; kind < AttackKinds; ++kind) {
            // Without leases or an exchange, only the last steps differ: what matters there
            // is another program's newer file or appended line.
            bool changesTheFile =
                kind == NewerFile || kind == AppendedLine || kind == ModeChanged || kind == RewrittenKeepingTimes;
            if ((way == WithoutLeases || way == WithoutExchange) && !changesTheFile) continue;
            for (int callKind = 0; callKind < CallKinds; ++callKind) {
                for (int call = 1; call <= calls[callKind]; ++call) {
                    // A FIFO in place of the input is a FIFO to read, which waits for a
                    // writer: it is put there only once the input is read.
                    if (kind == Fifo && ((callKind == CallOpen && call == 1) || callKind == CallRead ||
                                         (callKind == CallFstat && call <= 2) || (callKind == CallStat && call <= 2)))
                        continue;
                    // A line appended in the instant between the rewrite's last look at
                    // the file and emptying it is lost with the old content; no program
                    // that rewrites a file where it stands can avoid that.
                    if (kind == AppendedLine && rewrite && callKind == CallTruncate) continue;
                    auto among = [&](const std::vector<std::pair<int, int>>& calls) {
                        return std::find(calls.begin(), calls.end(), std::make_pair(callKind, call)) != calls.end();
                    };
                    if (changesTheFile && among(lastLook)) continue;
                    if (kind == RewrittenKeepingTimes && (among(beforeExchange) || among(rewriting))) continue;
                    SCOPED_TRACE(testing::Message() << WayNames[way]
                                                    << AttackNames[kind]
                                                    << " at call " << call << " of kind " << callKind);
                    Attack attack;
                    ResetScript(static_cast<SyscallKind>(callKind), call, 0);
                    PrepareAttack(attack, static_cast<AttackKind>(kind), user, group);
                    disturbWay();
                    // Root's file is not even opened: opening a device or a FIFO may act.
                    int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
                    ASSERT_GE(inotify_add_watch(opens, attack.secret.c_str(), IN_OPEN), 0);
                    ChildRun run = RunInChild({attack.file, attack.file, "lf"});
                    char event[sizeof(inotify_event) + NAME_MAX + 1];
                    EXPECT_LT(read(opens, event, sizeof event), 0) << "root's file was opened";
                    close(opens);
                    ASSERT_TRUE(run.status == 0 || run.status == 1) << run.status;
                    EXPECT_TRUE(run.status == 0 ? run.out.empty() : run.out == OpenWriteFailed || run.out == WriteFailed)
                        << run.out;
                    EXPECT_EQ(ReadFile(attack.secret), attack.secretContent);
                    EXPECT_EQ(InodeOf(attack.secret), attack.secretInode);
                    EXPECT_EQ(Listing(attack.dir / "secret"), std::vector<std::string>{"file"});
                    // The user's folder, wherever it now is, holds no file of the run's.
                    std::string home = kind == FolderToLink && std::filesystem::is_symlink(attack.home)
                                           ? attack.dir / "prepared" : attack.home;
                    for (const std::string& name : Listing(home))
                        EXPECT_TRUE(name == "file" || name == "prepared") << name;
                    // The newer file is left as it is, unless it was there before the run
                    // read the name: then it is what the run converts.
                    if (kind == NewerFile && !Exists(attack.home + "/prepared")) {
                        std::string now = ReadFile(attack.file);
                        EXPECT_TRUE(now == attack.decoyContent || (run.status == 0 && now == "the user's newer\nfile\n"))
                            << now;
                    }
                    // The new mode is kept: on the new file if the run saw it before it
                    // carried the mode over, on the old one, refused, if later.
                    if (kind == ModeChanged) {
                        struct stat status;
                        ASSERT_EQ(stat(attack.file.c_str(), &status), 0);
                        EXPECT_EQ(status.st_mode & 07777, 0600u);
                        EXPECT_EQ(ReadFile(attack.file), run.status == 0 ? Converted : Original);
                    }
                    if (kind == RewrittenKeepingTimes) {
                        EXPECT_EQ(ReadFile(attack.file), EveryLMadeUpper(run.status == 0 ? Converted : Original));
                    }
                    if (kind == AppendedLine) {
                        // Appended before the run read the file, the line is converted with
                        // the rest; later, it refuses the run, or goes to the new file.
                        std::string now = ReadFile(attack.file), line = "appended line\n";
                        size_t at = now.find(line);
                        ASSERT_NE(at, std::string::npos) << "the appended line is lost";
                        // A rewrite that was under way when the line came has it between two of
                        // its blocks.
                        now.erase(at, line.size());
                        EXPECT_EQ(now, run.status == 0 ? Converted : Original);
                        EXPECT_TRUE(rewrite || at == now.size());
                    }
                }
            }
        }
    }
    ResetScript();
}

TEST(InPlaceFaults, EverySignalThatEndsTheProcessLeavesNoTemporaryFile) {
    std::vector<int> signals;
    for (int signalNumber = 1; signalNumber <= SIGRTMAX; ++signalNumber) {
        // Those that stop, continue or are ignored by default end nothing. The C library
        // keeps two of its own that no program may catch.
        bool endsNothing = signalNumber == SIGKILL || signalNumber == SIGSTOP || signalNumber == SIGTSTP ||
                           signalNumber == SIGTTIN || signalNumber == SIGTTOU || signalNumber == SIGCONT ||
                           signalNumber == SIGCHLD || signalNumber == SIGURG || signalNumber == SIGWINCH;
        if (endsNothing || (signalNumber >= 32 && signalNumber < SIGRTMIN)) continue;
        // An emulator may keep a few real-time signals for itself (QEMU the last ones): a
        // signal that cannot end a process here is not one to test.
        pid_t probe = fork();
        if (probe == 0) {
            signal(signalNumber, SIG_DFL);
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            raise(signalNumber);
            _exit(0);
        }
        int status = 0;
        waitpid(probe, &status, 0);
        if (WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) signals.push_back(signalNumber);
        else std::cout << "signal " << signalNumber << " cannot be sent here\n";
    }
    // A file system without unnamed files has the new file named from the start.
    for (bool named : {false, true}) {
        for (int signalNumber : signals) {
            SCOPED_TRACE(testing::Message() << (named ? "named" : "unnamed") << " new file, signal " << signalNumber);
            TempDir dir;
            std::string file = dir / "file";
            WriteFile(file, Original);
            // Write 2 is the second block of the new content.
            ResetScript(CallWrite, 2, 0, signalNumber);
            if (named) AlsoFail(CallMakeTemp, 1, EOPNOTSUPP);
            ChildRun run = RunInChild({file, file, "lf"});
            // The program ignores these two itself: a write fails instead, reported.
            bool ignored = signalNumber == SIGPIPE || signalNumber == SIGXFSZ;
            EXPECT_EQ(run.status, ignored ? 0 : 128 + signalNumber);
            EXPECT_EQ(ReadFile(file), ignored ? Converted : Original);
            EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
        }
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
        ForceRewrite();
        ChildRun run = RunInChild({fixture.file, fixture.file, "lf"});
        EXPECT_EQ(run.status, 128 + signalNumber);
        EXPECT_EQ(ReadFile(fixture.file), Converted);
        EXPECT_EQ(Listing(fixture.dir.path), std::vector<std::string>{"file"});
    }
    ResetScript();
}

TEST(InPlaceFaults, AfterAKillDuringARewriteTheSameCommandIsRefusedUntilTheBackupIsRestored) {
    // Each step of the rewrite: the backup's content, flush and name; the file emptied,
    // each block of its new content, its flush; the backup's removal.
    const std::pair<SyscallKind, int> moments[] = {
        {CallWrite, 1}, {CallFsync, 1}, {CallLink, 1}, {CallTruncate, 1}, {CallWrite, 2}, {CallWrite, 4},
        {CallWrite, 6}, {CallFsync, 3}, {CallUnlink, 1}, {CallFsync, 4}};
    for (const auto& [kind, call] : moments) {
        SCOPED_TRACE(testing::Message() << "killed at call " << call << " of kind " << kind);
        Fixture fixture;
        std::string reason;
        if (!MakeFile(fixture, reason)) GTEST_SKIP() << reason;
        ResetScript(kind, call, 0, SIGKILL);
        ForceRewrite();
        ChildRun killed = RunInChild({fixture.file, fixture.file, "lf"});
        ASSERT_EQ(killed.status, 128 + SIGKILL);
        std::string left = ReadFile(fixture.file);
        std::vector<std::string> backups = Backups(fixture.dir.path);
        EXPECT_EQ(Listing(fixture.dir.path).size(), 1 + backups.size()) << "a temporary file was left";
        ResetScript();
        if (backups.empty()) {
            // Killed before the backup had its name, or once it was gone: the file is whole.
            EXPECT_TRUE(left == Original || left == Converted);
            EXPECT_EQ(RunInChild({fixture.file, fixture.file, "lf"}).status, 0);
            EXPECT_EQ(ReadFile(fixture.file), Converted);
            continue;
        }
        ASSERT_EQ(backups.size(), 1u);
        std::string backup = fixture.dir / backups[0];
        EXPECT_EQ(ReadFile(backup), Original);
        struct stat status;
        ASSERT_EQ(stat(backup.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, fixture.metadata.owner);
        EXPECT_EQ(status.st_gid, fixture.metadata.group);
        EXPECT_EQ(status.st_mode & 0777, fixture.metadata.mode & 0777);
        // The same command again changes neither.
        ChildRun again = RunInChild({fixture.file, fixture.file, "lf"});
        EXPECT_EQ(again.out, OpenWriteFailed);
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(ReadFile(fixture.file), left);
        EXPECT_EQ(ReadFile(backup), Original);
        // The way back the manual page gives keeps the file's owner, mode and the rest.
        std::string restore = "cd '" + fixture.dir.path + "' && cat " + backups[0] + " > file && rm " + backups[0];
        ASSERT_EQ(system(restore.c_str()), 0);
        EXPECT_EQ(ReadFile(fixture.file), Original);
        EXPECT_EQ(MetadataOf(fixture.file), fixture.metadata);
        EXPECT_EQ(RunInChild({fixture.file, fixture.file, "lf"}).status, 0);
        EXPECT_EQ(ReadFile(fixture.file), Converted);
    }
    ResetScript();
}

namespace {

// Whether the user, in the group, may open the file for reading.
bool CanRead(const std::string& path, uid_t user, gid_t group) {
    pid_t child = fork();
    if (child == 0) {
        if (setgroups(1, &group) != 0 || setgid(group) != 0 || setuid(user) != 0) _exit(2);
        _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) ADD_FAILURE() << "could not act as user " << user;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

constexpr uid_t Member = 4242, Outsider = 4343;
constexpr gid_t Users = 100, OutsidersGroup = 4343, CallersGroup = 4545;

}  // namespace

TEST(InPlaceFaults, NobodyWhoMayNotReadTheFileReadsWhatTheRunMakesBesideItAtAnyMoment) {
    uid_t nobody;
    gid_t nobodysGroup;
    REQUIRE_ROOT_AND_NOBODY(nobody, nobodysGroup);
    uid_t daemonUser;
    gid_t daemonGroup;
    ASSERT_TRUE(UserIds("daemon", daemonUser, daemonGroup));
    // daemon's file in a sticky folder, which nobody may write but not replace: nobody's
    // run rewrites it, with a backup. Root's run replaces it, with a new file, or rewrites
    // it where the new file cannot be given all. All as a file system without unnamed
    // files would make them, so that they have names from the start, and killed at each
    // step. Whoever reads what is left must be able to read the file: daemon, a member of
    // the group users, someone in no group of the file, someone else in daemon's group.
    struct ReaderCase {
        const char* what;
        gid_t fileGroup;
        mode_t mode;
        std::string acl;  // empty: none
        bool byNobody;
        gid_t nobodysGroup = Users;
        bool rewrittenByRoot = false;  // in a folder whose default list lets in the member
        // The file keeps a group out and lets others in: then the backup's group (the
        // member's) cannot be let in as others without letting in those of its members
        // who are in the kept-out group too, and the member is kept out as well.
        bool memberKeptOutOfTheBackup = false;
    };
    const std::string forNobodyAlone =
        AccessList({{AclOwner, 6}, {AclUser, 6, nobody}, {AclOwningGroup, 0}, {AclMask, 6}, {AclOthers, 0}});
    const ReaderCase cases[] = {
        {"a user let in by an entry for them alone", daemonGroup, 0600, forNobodyAlone, true},
        {"the file's group kept out by its entry", Users, 0600, forNobodyAlone, true},
        {"the file's group kept out while everyone else may read", daemonGroup, 0606, "", true, Users, false, true},
        {"a user kept out by an entry for them alone while everyone else may read", daemonGroup, 0606,
         AccessList({{AclOwner, 6}, {AclUser, 0, Outsider}, {AclOwningGroup, 0}, {AclMask, 6}, {AclOthers, 6}}), true,
         Users, false, true},
        {"a user kept out by the list's mask", daemonGroup, 0626,
         AccessList({{AclOwner, 6}, {AclUser, 4, Outsider}, {AclOwningGroup, 0}, {AclMask, 2}, {AclOthers, 6}}), true,
         Users, false, true},
        {"the caller's group kept out by an entry of its own", daemonGroup, 0606,
         AccessList({{AclOwner, 6}, {AclUser, 6, nobody}, {AclOwningGroup, 0}, {AclGroup, 0, Users}, {AclMask, 6},
                     {AclOthers, 6}}),
         true},
        {"the file's group let in", Users, 0660, "", true},
        {"everyone let in", daemonGroup, 0666, "", true},
        {"the file's group kept out, others let in, the caller in another group", Users, 0606, "", true, CallersGroup},
        {"a member kept out by an entry, others let in", daemonGroup, 0646,
         AccessList({{AclOwner, 6}, {AclUser, 0, Member}, {AclOwningGroup, 4}, {AclMask, 6}, {AclOthers, 6}}), true},
        {"root replacing a file only its owner may read", daemonGroup, 0600, "", false},
        {"root rewriting a file the folder's default list would open", daemonGroup, 0640, "", false, Users, true},
    };
    const std::pair<SyscallKind, int> moments[] = {{CallOwner, 1}, {CallMode, 1}, {CallWrite, 1}, {CallLink, 1},
                                                   {CallTruncate, 1}, {CallWrite, 3}, {CallGetFlags, 2}};
    for (const ReaderCase& row : cases) {
        for (const auto& [kind, call] : moments) {
            SCOPED_TRACE(testing::Message() << row.what << ", killed at call " << call << " of kind " << kind);
            TempDir dir;
            std::string folder = dir / "shared", file = folder + "/file";
            std::filesystem::create_directory(folder);
            chmod(folder.c_str(), 01777);
            WriteFile(file, Original);
            ASSERT_EQ(chown(file.c_str(), daemonUser, row.fileGroup), 0);
            chmod(file.c_str(), row.mode);
            if (!row.acl.empty() && !SetAttribute(file, "system.posix_acl_access", row.acl))
                GTEST_SKIP() << "the temporary folder's file system has no access control lists";
            if (row.rewrittenByRoot &&
                !SetAttribute(folder, "system.posix_acl_default", AclGrantingReadWrite(Member, 0770)))
                GTEST_SKIP() << "the temporary folder's file system has no access control lists";
            ResetScript(kind, call, 0, SIGKILL);
            if (row.rewrittenByRoot) ForceRewrite();
            else AlsoFail(CallMakeTemp, 1, EOPNOTSUPP);
            ChildRun run = row.byNobody ? RunInChildAs({file, file, "lf"}, nobody, row.nobodysGroup, {row.nobodysGroup})
                                        : RunInChild({file, file, "lf"});
            EXPECT_TRUE(run.status == 128 + SIGKILL || run.status == 0) << run.status << " " << run.out;
            for (const std::string& name : Listing(folder)) {
                if (name == "file") continue;
                SCOPED_TRACE(name);
                std::string left = folder + "/" + name;
                for (const auto& [user, group] : {std::pair{daemonUser, daemonGroup}, std::pair{Member, Users},
                                                  std::pair{Outsider, OutsidersGroup}, std::pair{Outsider, daemonGroup}}) {
                    if (CanRead(left, user, group)) {
                        EXPECT_TRUE(CanRead(file, user, group)) << "user " << user;
                    }
                }
                // Those who may read the file may read its backup, as far as an access list can say so.
                if (name == ".file.mordrin-backup") {
                    EXPECT_EQ(CanRead(left, daemonUser, daemonGroup), CanRead(file, daemonUser, daemonGroup));
                    EXPECT_EQ(CanRead(left, Member, Users), CanRead(file, Member, Users) && !row.memberKeptOutOfTheBackup);
                }
            }
        }
    }
    ResetScript();
}

TEST(InPlaceFaults, AnAppendOnlyOrImmutableFileOrFolderIsRefusedBeforeAnythingIsMadeBesideIt) {
    if (geteuid() != 0) GTEST_SKIP() << "setting the append-only and immutable flags needs root";
    // Without unnamed files the new file would have a name that nobody could remove.
    struct FlagCase {
        const char* what;
        bool onFolder;
        int flag;
    };
    const FlagCase cases[] = {
        {"an append-only file", false, FS_APPEND_FL},
        {"an immutable file", false, FS_IMMUTABLE_FL},
        {"an append-only folder", true, FS_APPEND_FL},
        {"an immutable folder", true, FS_IMMUTABLE_FL},
    };
    for (const FlagCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string folder = dir / "folder", file = folder + "/file";
        std::filesystem::create_directory(folder);
        WriteFile(file, Original);
        std::string flagged = row.onFolder ? folder : file;
        if (!AddFlags(flagged, row.flag)) GTEST_SKIP() << "the temporary folder's file system has no such flags";
        ResetScript();
        AlsoFail(CallMakeTemp, 1, EOPNOTSUPP);
        ChildRun run = RunInChild({file, file, "lf"});
        system(("chattr -ai '" + flagged + "'").c_str());
        EXPECT_EQ(run.out, OpenWriteFailed);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(Script().calls[CallMakeTemp], 0);
        EXPECT_EQ(Listing(folder), std::vector<std::string>{"file"});
        EXPECT_EQ(ReadFile(file), Original);
    }
    ResetScript();
}

TEST(InPlaceAttacks, ChangesAtTheExchangeWithoutLeasesAreKept) {
    // Where the file system cannot tell who opens the file, the old file that comes out of
    // the exchange is looked at once more; what another program did to it in the instant
    // before is kept, and the new file goes back out.
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    struct ChangeCase {
        const char* what;
        std::string command;  // run just before the exchange; FILE stands for the file
        std::string content;  // what the file must hold afterwards
        uid_t owner;
        gid_t group;
    };
    const ChangeCase cases[] = {
        {"another owner", "chown 1 FILE", Original, 1, 0},
        {"another group", "chgrp 1 FILE", Original, 0, 1},
        {"a line appended, the times put back",
         "t=$(stat -c %y FILE) && printf 'one more\\n' >> FILE && touch -m -d \"$t\" FILE", Original + "one more\n",
         0, 0},
        {"a byte written over, the size kept", "printf L | dd of=FILE conv=notrunc status=none", "L" + Original.substr(1),
         0, 0},
        {"a flag its owner set", "chattr +d FILE", Original, 0, 0},
    };
    for (const ChangeCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, Original);
        ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
        if (row.command.rfind("chattr", 0) == 0 && !AddFlags(file, 0)) {
            std::cout << "no inode flags here: " << row.what << " is not tried\n";
            continue;
        }
        int flagsBefore = MetadataOf(file).flags;
        std::string command = row.command;
        for (size_t at; (at = command.find("FILE")) != std::string::npos;) command.replace(at, 4, "'" + file + "'");
        ResetScript();
        AlsoFail(CallLease, 1, EINVAL, 1000);
        RunBefore(CallRename, 1, command.c_str());
        ChildRun run = RunInChild({file, file, "lf"});
        EXPECT_EQ(run.out, WriteFailed);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(ReadFile(file), row.content);
        struct stat status;
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, row.owner);
        EXPECT_EQ(status.st_gid, row.group);
        if (row.command.rfind("chattr", 0) == 0) {
            EXPECT_EQ(MetadataOf(file).flags, flagsBefore | FS_NODUMP_FL);
        }
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    }
    ResetScript();
}

TEST(InPlaceAttacks, ANewFileAnotherProgramWroteIsNeverRemoved) {
    // The old file comes out of the exchange changed, so the two are exchanged back; in
    // between, another program found the new file at the name and wrote to it. It keeps
    // what it wrote, under the temporary name.
    TempDir dir;
    std::string file = dir / "file";
    WriteFile(file, Original);
    ResetScript(CallRename, 2, 0);
    AlsoFail(CallLease, 1, EINVAL, 1000);
    RunBefore(CallRename, 1, ("chmod 600 '" + file + "'").c_str());
    AppendBefore(file.c_str());
    ChildRun run = RunInChild({file, file, "lf"});
    EXPECT_EQ(run.out, WriteFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(file), Original);
    std::vector<std::string> names = Listing(dir.path);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].rfind(".mordrin-", 0), 0u) << names[0];
    EXPECT_EQ(ReadFile(dir / names[0]), Converted + "appended line\n");
    ResetScript();
}

TEST(InPlaceAttacks, ARewrittenFileThatLostItsNameMeanwhileIsReported) {
    // Another program puts its newer file at the name while the file is rewritten: the
    // file read is converted, but has no name any more, and the newer file stays.
    TempDir dir;
    std::string file = dir / "file", newer = dir / "newer";
    WriteFile(file, Original);
    WriteFile(newer, "newer\r\n");
    ResetScript(CallWrite, 3, 0);
    ForceRewrite();
    SwapInBefore(newer.c_str(), file.c_str());
    ChildRun run = RunInChild({file, file, "lf"});
    EXPECT_EQ(run.out, WriteFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(file), "newer\r\n");
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    ResetScript();
}

TEST(InPlaceFaults, AProjectIdTheCallerMayNotGiveSendsTheRunToARewrite) {
    if (geteuid() != 0) GTEST_SKIP() << "setting a project id needs root";
    TempDir dir;
    std::string file = dir / "file";
    WriteFile(file, "");
    if (!SetProjectAndExtentSize(file, 42, 0))
        GTEST_SKIP() << "the temporary folder's file system has no project ids (XFS has)";
    WriteFile(file, Original);
    ino_t inode = InodeOf(file);
    // Inside a user namespace that does not map it, the system calls the id invalid.
    ResetScript(CallSetFsAttributes, 1, EINVAL);
    ChildRun run = RunInChild({file, file, "lf"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadFile(file), Converted);
    EXPECT_EQ(InodeOf(file), inode);
    EXPECT_EQ(MetadataOf(file).projectId, 42u);
    ResetScript();
}

TEST(InPlaceFaults, ABackupOfAFileWithALongNameHasAShortNameOfItsOwn) {
    // A name that fits takes the dot and the suffix as it is; a longer one keeps as much of
    // its start as fits with a tilde and a check number of the whole name, cut where no
    // UTF-8 character is split.
    std::string accents = "a";
    while (accents.size() < 249) accents += "\xC3\xA9";
    constexpr size_t Whole = std::string::npos;
    struct NameCase {
        const char* what;
        std::string name;
        size_t kept;  // bytes of the name's start in its backup's name, or Whole
    };
    const NameCase cases[] = {
        {"the longest name that takes the suffix", std::string(239, 'n'), Whole},
        {"a name too long for it", std::string(250, 'n'), 222},
        {"a name whose cut would split a character", accents, 221},
        {"a name with other bytes", std::string(120, 'a') + std::string(65, '\xC3') + "\xA9", Whole},
    };
    for (const NameCase& row : cases) {
        SCOPED_TRACE(row.what);
        const std::string& name = row.name;
        TempDir dir;
        std::string file = dir / name;
        WriteFile(file, Original);
        ResetScript(CallTruncate, 1, 0, SIGKILL);
        ForceRewrite();
        ChildRun killed = RunInChild({file, file, "lf"});
        ASSERT_EQ(killed.status, 128 + SIGKILL);
        std::vector<std::string> names = Listing(dir.path);
        ASSERT_EQ(names.size(), 2u);
        const std::string& backup = names[0];
        if (row.kept == Whole) {
            EXPECT_EQ(backup, "." + name + ".mordrin-backup");
        } else {
            EXPECT_EQ(backup.substr(0, row.kept + 2), "." + name.substr(0, row.kept) + "~");
            EXPECT_EQ(backup.find_first_not_of("0123456789abcdef", row.kept + 2), row.kept + 18) << backup;
            EXPECT_EQ(backup.substr(row.kept + 18), ".mordrin-backup");
        }
        EXPECT_EQ(ReadFile(dir / backup), Original);
        ResetScript();
        ChildRun again = RunInChild({file, file, "lf"});
        EXPECT_EQ(again.out, OpenWriteFailed);
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(ReadFile(dir / backup), Original);
    }
    // Two names that differ only past the start a backup's name keeps: the backup that a
    // killed run left for one does not hold the other.
    TempDir dir;
    std::string one = dir / (std::string(240, 'n') + "1"), other = dir / (std::string(240, 'n') + "2");
    WriteFile(one, Original);
    WriteFile(other, Original);
    ResetScript(CallTruncate, 1, 0, SIGKILL);
    ForceRewrite();
    ASSERT_EQ(RunInChild({one, one, "lf"}).status, 128 + SIGKILL);
    ResetScript();
    ChildRun run = RunInChild({other, other, "lf"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(ReadFile(other), Converted);
    EXPECT_EQ(Listing(dir.path).size(), 3u);
    ResetScript();
}

TEST(InPlaceAttacks, ABackupNameTakenMeanwhileIsNeverReplaced) {
    uid_t user;
    gid_t group;
    REQUIRE_ROOT_AND_NOBODY(user, group);
    uid_t daemonUser;
    gid_t daemonGroup;
    ASSERT_TRUE(UserIds("daemon", daemonUser, daemonGroup));
    // daemon's file in a sticky folder, which nobody may write but not replace: nobody's
    // run rewrites it, with a backup named from the start, on a file system that cannot
    // rename without replacing. Another program takes the backup's name just before.
    TempDir dir;
    std::string folder = dir / "shared", file = folder + "/file", taken = folder + "/.file.mordrin-backup";
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), 01777);
    WriteFile(file, Original);
    ASSERT_EQ(chown(file.c_str(), daemonUser, daemonGroup), 0);
    chmod(file.c_str(), 0666);
    ResetScript(CallRename, 1, EINVAL);
    AlsoFail(CallMakeTemp, 1, EOPNOTSUPP);
    RunBefore(CallRename, 1, ("printf 'not a backup' > '" + taken + "'").c_str());
    ChildRun run = RunInChildAs({file, file, "lf"}, user, group, {group});
    EXPECT_EQ(run.out, OpenWriteFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(taken), "not a backup");
    EXPECT_EQ(ReadFile(file), Original);
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{".file.mordrin-backup", "file"}));
    ResetScript();
}

TEST(InPlaceAttacks, AProgramThatOpensTheFileForWritingMeanwhileIsSeenAtTheExchange) {
    // A service opens the file to append to it after the run has looked for writers, and
    // keeps it open: what it writes later would be lost with the old file.
    TempDir dir;
    std::string file = dir / "file";
    WriteFile(file, Original);
    int probe = open(file.c_str(), O_RDONLY);
    bool leases = fcntl(probe, F_SETLEASE, F_RDLCK) == 0;
    close(probe);
    if (!leases) GTEST_SKIP() << "the temporary folder's file system cannot tell who has a file open";
    // Lease 3 is the one taken for the exchange.
    ResetScript();
    RunBefore(CallLease, 3, ("exec 3>>'" + file + "'; sleep 2 >/dev/null 2>&1 &").c_str());
    ChildRun run = RunInChild({file, file, "lf"});
    ASSERT_GE(Script().calls[CallLease], 3) << "the scripted call was never made";
    EXPECT_EQ(run.out, WriteFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(file), Original);
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    ResetScript();
}

TEST(InPlaceAttacks, AChangeBeforeTheFileIsOpenedAgainIsReportedForWhatItIs) {
    // Between the read and the open that would convert it: the file changed, or another
    // file took its name.
    struct ChangeCase {
        const char* what;
        bool replaced;
        std::string reason;
    };
    const ChangeCase cases[] = {
        {"a line appended", false,
         "another program changed it since it was read; its change is kept. Run the command again once it is done"},
        {"another file put at its name", true,
         "another file, link or FIFO was put at its name since it was read, and is left as it is"},
    };
    for (const ChangeCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / "file", newer = dir / "newer";
        WriteFile(file, Original);
        WriteFile(newer, "newer\r\n");
        // Open 2 opens the file again, once it has been read.
        ResetScript(CallOpen, 2, 0);
        if (row.replaced) SwapInBefore(newer.c_str(), file.c_str());
        else AppendBefore(file.c_str());
        ChildRun run = RunInChild({file, file, "lf"});
        EXPECT_EQ(run.out, OpenWriteFailed);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, Explanation(file, row.reason));
        EXPECT_EQ(ReadFile(file), row.replaced ? "newer\r\n" : Original + "appended line\n");
    }
    ResetScript();
}

TEST(InPlaceAttacks, AnOutputThatLeadsToTheInputOnceItIsOpenedIsConvertedInPlace) {
    // Another program links the output's name to the input just as the input is opened;
    // then a write fails. Written to as an output of its own, the input would be cut off.
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    std::string in = dir / "in", out = dir / "out";
    WriteFile(in, Original);
    ResetScript(CallWrite, 2, ENOSPC);
    RunBefore(CallOpen, 1, ("ln -s in '" + out + "'").c_str());
    ChildRun run = RunInChild({in, out, "lf"});
    EXPECT_EQ(run.out, WriteFailed);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(ReadFile(in), Original);
    EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"in", "out"}));
    ResetScript();
}

TEST(InPlaceFaults, AFailedRewriteSaysWhetherTheFileGotItsOldContentBack) {
    struct UndoCase {
        const char* what;
        SyscallKind kind;
        int call;
        int count;
        std::string said;  // what the reason ends with, after the cause
    };
    const UndoCase cases[] = {
        {"put back", CallWrite, 3, 1, "No space left on device; the file keeps its old content\n"},
        {"flush failed, put back", CallFsync, 3, 1, "No space left on device; the file keeps its old content\n"},
        {"not put back", CallWrite, 3, 100,
         "No space left on device; its old content could not be put back: it may be empty or cut off, and its backup "
         ".file.mordrin-backup holds the old content (see \"AFTER A CRASH\" in mordrin(1))\n"},
    };
    for (const UndoCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, Original);
        ResetScript(row.kind, row.call, ENOSPC, 0, row.count);
        ForceRewrite();
        ChildRun run = RunInChild({file, file, "lf"});
        EXPECT_EQ(run.out, WriteFailed);
        EXPECT_EQ(run.err, "mordrin: " + file + ": " + row.said);
        EXPECT_EQ(ReadFile(row.count == 1 ? file : dir / ".file.mordrin-backup"), Original);
    }
    ResetScript();
}

TEST(InPlaceFaults, AFolderMadeAppendOnlyDuringTheRunIsNamedWithWhatItKeeps) {
    if (geteuid() != 0) GTEST_SKIP() << "setting the append-only flag needs root";
    TempDir dir;
    std::string folder = dir / "folder", file = folder + "/file";
    std::filesystem::create_directory(folder);
    WriteFile(file, Original);
    if (system(("chattr +a '" + folder + "' 2>/dev/null && chattr -a '" + folder + "'").c_str()) != 0)
        GTEST_SKIP() << "the temporary folder's file system has no append-only folders";
    ResetScript();
    RunBefore(CallRename, 1, ("chattr +a '" + folder + "'").c_str());
    ChildRun run = RunInChild({file, file, "lf"});
    std::vector<std::string> names = Listing(folder);
    system(("chattr -a '" + folder + "'").c_str());
    EXPECT_EQ(run.out, WriteFailed);
    EXPECT_EQ(ReadFile(file), Original);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(run.err, "mordrin: " + file + ": its folder did not let the converted file take its place (Operation "
                       "not permitted): it is as it was; the converted content is left beside it as " + names[0] +
                       ", which its folder would not let go: remove it once the folder allows\n");
    ResetScript();
}
