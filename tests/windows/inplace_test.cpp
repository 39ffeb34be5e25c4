// In place on Windows while the world goes on: another file put at the name at any call,
// a line appended during the run, a caller who may not give a new file the owner, a run
// killed in the middle of a rewrite and the same command after it, a stop at any call,
// and what the new file and the backup take from the old one. Each run is a child run
// whose system calls the script counts, fails, or uses as the moment for an event.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <algorithm>
#include <csignal>
#include <sddl.h>
#include <string>
#include <vector>
#include <windows.h>

#include "child_run.h"
#include "helpers.h"
#include "platform/windows/inplace.h"
#include "scripted_syscalls.h"
#include "windows/files.h"

namespace {

const std::string Original = NumberedLines("\r\n");
const std::string Converted = NumberedLines("\n");
const std::string Others = "another program's file\r\n";
// Another program's file of the same size as the original, whose lines end alike.
std::string Upper(std::string text) {
    for (size_t at = text.find("line"); at != std::string::npos; at = text.find("line", at)) text.replace(at, 4, "LINE");
    return text;
}
const std::string SameSize = Upper(Original);
const std::string AppendedLine = "another program's line\r\n";
// The original with its first byte overwritten by another program.
const std::string Overwritten = std::string(1, 'L') + Original.substr(1);
// The status of a run that a stop by the console ended.
constexpr int StoppedStatus = static_cast<int>(STATUS_CONTROL_C_EXIT);
// The status of a run that the script killed (test_main.cpp).
constexpr int KilledStatus = 143;

// Runs `mordrin file file lf` with the script as it is set.
ChildRun RunInPlace(const std::string& file) { return RunInChild({file, file, "lf"}); }

// Holds the file open for reading and writing, but not for deletion, as editors and
// services hold files: the replace is refused, and the run rewrites the file.
struct Holder {
    explicit Holder(const std::string& path)
        : handle(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr)) {}
    ~Holder() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    HANDLE handle;
};

// The file's access list, in the system's text form.
std::string AccessOf(const std::string& path) {
    PSECURITY_DESCRIPTOR security = nullptr;
    if (GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &security) != ERROR_SUCCESS) {
        ADD_FAILURE() << "no security for " << path;
        return "";
    }
    char* text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorA(security, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
    std::string access = text != nullptr ? text : "";
    LocalFree(text);
    LocalFree(security);
    return access;
}

// Gives `to` the time of the last write that `from` has.
void CopyWriteTime(const std::string& from, const std::string& to) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE source = CreateFileA(from.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE target = CreateFileA(to.c_str(), FILE_WRITE_ATTRIBUTES, share, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME written;
    EXPECT_TRUE(GetFileTime(source, nullptr, nullptr, &written) && SetFileTime(target, nullptr, nullptr, &written));
    CloseHandle(source);
    CloseHandle(target);
}

// The names in the folder that begin so.
std::vector<std::string> NamesStarting(const std::string& folder, const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& name : Listing(folder))
        if (name.rfind(start, 0) == 0) found.push_back(name);
    return found;
}

// How many calls of each kind a run in place makes when nothing goes wrong.
std::vector<int> CallsOfAPlainRun(bool held) {
    TempDir dir;
    std::string file = dir / "file";
    WriteFile(file, Original);
    Holder holder(held ? file : dir / "none");
    ResetScript();
    ChildRun run = RunInPlace(file);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(file), Converted);
    return std::vector<int>(Script().calls, Script().calls + CallKinds);
}

}  // namespace

TEST(WindowsInPlace, AFileSwappedInAtAnyCallIsNeverWrittenInto) {
    // Another program renames a file of its own over the name just before each call of
    // the run in turn: a file of the same size and time of last write. Unless that
    // happens before the input is opened, so that its file is the one read, the run must
    // leave that file as it is, and write nowhere else.
    const std::vector<int> calls = CallsOfAPlainRun(false);
    std::vector<std::pair<int, int>> swapped;
    for (int kind = 0; kind < CallKinds; ++kind) {
        for (int call = 1; call <= calls[kind]; ++call) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", call " + std::to_string(call));
            TempDir dir;
            std::string file = dir / "file", other = dir / "other";
            WriteFile(file, Original);
            WriteFile(other, SameSize);
            CopyWriteTime(file, other);
            ResetScript(static_cast<SyscallKind>(kind), call, 0);
            SwapInBefore(other.c_str(), file.c_str());
            ChildRun run = RunInPlace(file);
            if (Exists(other)) {
                // Windows refused the rename: the run had the file open without sharing
                // its deletion then.
                EXPECT_EQ(run.status, 0);
                EXPECT_EQ(ReadFile(file), Converted);
                EXPECT_EQ(ReadFile(other), SameSize);
                continue;
            }
            // The input is looked at before the first call that the script counts, so
            // even the input's open finds another file than the one looked at. Once the
            // swap is done, the other file is another program's to put there.
            swapped.emplace_back(kind, call);
            bool refused = run.status == 1 && (run.out == OpenWriteFailed || run.out == WriteFailed);
            EXPECT_TRUE(run.status == 0 || refused) << run.status << " " << run.out;
            if (refused) {
                EXPECT_EQ(run.err.rfind("mordrin: " + file + ": ", 0), 0u) << run.err;
            }
            EXPECT_EQ(ReadFile(file), SameSize);
            EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
        }
    }
    // Among them: between the input's look and its open, while the new file is written,
    // and at the checks of the output's open and of the replace. From that check to the
    // end of the swap the run holds the file open, and Windows lets no file be renamed
    // over a name whose file is open.
    for (std::pair<int, int> moment :
         {std::pair<int, int>{CallOpen, 1}, {CallWrite, 1}, {CallOpen, 2}, {CallOpen, 3}}) {
        EXPECT_NE(std::find(swapped.begin(), swapped.end(), moment), swapped.end())
            << moment.first << " " << moment.second;
    }
    ResetScript();
}

TEST(WindowsInPlace, AChangeByAnotherProgramDuringTheRunIsKeptOrKeptOut) {
    // Another program changes the file at a chosen call: the run is refused, and the
    // file keeps the change. Just before the replace, the check before it has passed
    // already: the file that the replace takes out is found changed, and put back. Once
    // the file is open to be rewritten, nobody else may open it for writing: the other
    // program is turned away, and the file converted.
    struct ChangeCase {
        const char* what;
        bool held;  // the file is rewritten rather than replaced
        SyscallKind kind;
        int call;
        std::string message;  // empty: the other program was kept out
        bool append = true;   // or the first byte overwritten, the time of last write put back
    };
    const ChangeCase cases[] = {
        {"before the output is opened", false, CallOpen, 2, OpenWriteFailed},
        {"while the new file is made", false, CallMakeTemp, 1, WriteFailed},
        {"while the new file is written", false, CallWrite, 3, WriteFailed},
        {"while the new file is flushed", false, CallFsync, 1, WriteFailed},
        {"at the check before the replace", false, CallOpen, 3, WriteFailed},
        {"after that check, at the replace", false, CallRename, 1, WriteFailed},
        {"before the file is opened to be rewritten", true, CallOpen, 4, WriteFailed},
        {"while the backup is written", true, CallWrite, 6, ""},
        {"as the backup gets its name", true, CallRename, 2, ""},
        {"same size and time, while the new file is flushed", false, CallFsync, 1, WriteFailed, false},
        {"while the file is rewritten", true, CallWrite, 8, ""},
        {"same size and time, while the backup is written", true, CallWrite, 6, "", false},
    };
    for (const ChangeCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, Original);
        Holder holder(row.held ? file : dir / "none");
        SetEnvironmentVariableA("MORDRIN_CHANGE_FILE", file.c_str());
        SetEnvironmentVariableA("MORDRIN_CHANGE", row.append ? "append" : "overwrite");
        ResetScript(row.kind, row.call, 0, SIGBREAK);
        ChildRun run = RunInPlace(file);
        SetEnvironmentVariableA("MORDRIN_CHANGE_FILE", nullptr);
        SetEnvironmentVariableA("MORDRIN_CHANGE", nullptr);
        ASSERT_GE(Script().calls[row.kind], row.call) << "the scripted call was never made";
        EXPECT_EQ(run.status, row.message.empty() ? 0 : 1);
        EXPECT_EQ(run.out, row.message);
        if (row.message.empty()) EXPECT_EQ(ReadFile(file), Converted);
        else EXPECT_EQ(ReadFile(file), row.append ? Original + AppendedLine : Overwritten);
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    }
    ResetScript();
}

TEST(WindowsInPlace, ACallerWhoMayNotGiveTheOwnerOrGroupRewritesTheFile) {
    // Windows refuses a new file an owner, or a primary group, that the caller may not
    // give it: the file is then rewritten where it stands, and stays the same file with
    // its owner and group.
    for (int refusal : {ERROR_INVALID_OWNER, ERROR_INVALID_PRIMARY_GROUP}) {
        SCOPED_TRACE(refusal);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, Original);
        uint64_t number = FileNumber(file);
        ResetScript();
        AlsoFail(CallMakeTemp, 1, refusal);
        ChildRun run = RunInPlace(file);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadFile(file), Converted);
        EXPECT_EQ(FileNumber(file), number);
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    }
    ResetScript();
}

TEST(WindowsInPlace, ARewriteIsRefusedForAnotherFileOrAFileWithOtherNames) {
    struct RefusalCase {
        const char* what;
        bool notOwner;  // the caller may not give a new file the owner
        bool linked;    // the file has a second name
        bool swapped;   // another file takes the name just before the rewrite opens it
        std::string message;
        size_t writes;  // made before the refusal: only the new file's
        const char* reason;
    };
    const RefusalCase cases[] = {
        {"not the owner, another name", true, true, false, OpenWriteFailed, 0, "other hard links"},
        {"held open, another name", false, true, false, OpenWriteFailed, 5, "other hard links"},
        {"not the owner, another file at the name", true, false, true, WriteFailed, 5, "was put at its name"},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / "file", link = dir / "link", other = dir / "other";
        WriteFile(file, Original);
        if (row.linked) {
            ASSERT_TRUE(CreateHardLinkA(link.c_str(), file.c_str(), nullptr));
        }
        if (row.swapped) WriteFile(other, Others);
        Holder holder(row.notOwner ? dir / "none" : file);
        // Open 3 is the rewrite's open of the file, where the owner is the trouble.
        ResetScript(CallOpen, row.swapped ? 3 : 0, 0);
        if (row.swapped) SwapInBefore(other.c_str(), file.c_str());
        if (row.notOwner) AlsoFail(CallMakeTemp, 1, ERROR_INVALID_OWNER);
        ChildRun run = RunInPlace(file);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, row.message);
        EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
        // Refused before anything but the new file was written: no backup was made.
        EXPECT_EQ(Script().writeCount, row.writes);
        EXPECT_EQ(ReadFile(file), row.swapped ? Others : Original);
        if (row.linked) {
            EXPECT_EQ(ReadFile(link), Original);
        }
        EXPECT_EQ(NamesStarting(dir.path, "."), std::vector<std::string>{});
    }
    ResetScript();
}

TEST(WindowsInPlace, AReplaceThatFailsHalfWayIsFinishedByARename) {
    // Windows documents that this failure leaves the old file under the backup name and
    // the new one under its own: the run finishes the swap itself.
    TempDir dir;
    std::string file = dir / "file";
    WriteFile(file, Original);
    ResetScript(CallRename, 1, ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    ChildRun run = RunInPlace(file);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(file), Converted);
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    ResetScript();
}

TEST(WindowsInPlace, TheFoldersOnTheWayCannotBeMovedDuringTheRun) {
    // Another program tries to move the file's folder away just before the new file is
    // made, and just before the replace: the folder is held, and the run goes on in it.
    for (SyscallKind kind : {CallMakeTemp, CallRename}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        std::string folder = dir / "folder", file = folder + "/file", moved = dir / "moved";
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        WriteFile(file, Original);
        ResetScript(kind, 1, 0);
        SwapInBefore(folder.c_str(), moved.c_str());
        ChildRun run = RunInPlace(file);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(ReadFile(file), Converted);
        EXPECT_FALSE(Exists(moved));
        EXPECT_EQ(Listing(folder), std::vector<std::string>{"file"});
    }
    ResetScript();
}

TEST(WindowsInPlace, TheNewFileAndTheBackupHaveTheOldOnesAccessWhileTheyExist) {
    // The file is hidden, and readable by its owner alone. A run killed once its new
    // file, or its backup, exists leaves that file behind to be looked at: nobody whom
    // the old file shuts out may read it, and the new file is hidden already. (Wine keeps
    // access lists as the Unix mode bits.)
    const std::string access = "D:P(A;;FA;;;" + CallerSid() + ")";
    {
        TempDir dir;
        WriteFile(dir / "plain", "");
        WriteWithSecurity(dir / "private", "", access);
        if (AccessOf(dir / "plain") == AccessOf(dir / "private")) {
            GTEST_SKIP() << "every new file here is private already (umask), so nothing can show it";
        }
    }
    struct KillCase {
        const char* what;
        bool held;
        SyscallKind kind;
        int call;
        const char* left;  // how the name of the file left behind begins
    };
    const KillCase cases[] = {
        {"the new file, killed at its first write", false, CallWrite, 1, ".mordrin-"},
        {"the backup, killed as the file is emptied", true, CallTruncate, 1, ".file.mordrin-backup"},
    };
    for (const KillCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / "file";
        WriteWithSecurity(file, Original, access);
        ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        Holder holder(row.held ? file : dir / "none");
        ResetScript(row.kind, row.call, 0, SIGTERM);
        ChildRun run = RunInPlace(file);
        EXPECT_EQ(run.status, KilledStatus);
        std::vector<std::string> left = NamesStarting(dir.path, row.left);
        ASSERT_EQ(left.size(), 1u);
        EXPECT_EQ(AccessOf(dir / left[0]), AccessOf(file));
        if (!row.held) {
            EXPECT_EQ(GetFileAttributesA((dir / left[0]).c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
                      static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
        }
    }
    ResetScript();
}

TEST(WindowsInPlace, ARewriteKilledAtAnyCallIsNeverPassedOverByTheSameCommand) {
    // The run is killed at each call of the rewrite in turn, then the same command runs
    // again. Wherever the kill came, the file holds its old or its new content, or a
    // whole backup lies beside it; then the second run refuses the file and touches
    // neither, until the user has put the backup back.
    std::vector<int> calls = CallsOfAPlainRun(true);
    // From the open of the file to be rewritten on (open 4) to the backup's removal.
    const std::vector<std::pair<SyscallKind, int>> moments = {
        {CallOpen, 4},     {CallOpen, 5},     {CallMakeTemp, 2}, {CallWrite, 6},    {CallFsync, 2},
        {CallRename, 2},   {CallTruncate, 1}, {CallWrite, 7},    {CallWrite, 9},    {CallWrite, 11},
        {CallFsync, 3},    {CallUnlink, 1},
    };
    for (auto [kind, call] : moments) {
        SCOPED_TRACE("kind " + std::to_string(kind) + ", call " + std::to_string(call));
        ASSERT_LE(call, calls[kind]) << "a rewrite makes no such call";
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, Original);
        {
            Holder holder(file);
            ResetScript(kind, call, 0, SIGTERM);
            EXPECT_EQ(RunInPlace(file).status, KilledStatus);
        }
        std::vector<std::string> backups = NamesStarting(dir.path, ".file.mordrin-backup");
        ASSERT_LE(backups.size(), 1u);
        std::string content = ReadFile(file);
        ResetScript();
        ChildRun again = RunInPlace(file);
        if (backups.empty()) {
            EXPECT_TRUE(content == Original || content == Converted);
            EXPECT_EQ(again.status, 0);
            EXPECT_EQ(ReadFile(file), Converted);
            continue;
        }
        EXPECT_EQ(ReadFile(dir / backups[0]), Original);
        EXPECT_EQ(backups[0], ".file.mordrin-backup");
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.out, OpenWriteFailed);
        EXPECT_NE(again.err.find("lies beside it, .file.mordrin-backup (owned by "), std::string::npos) << again.err;
        EXPECT_EQ(ReadFile(file), content);
        EXPECT_EQ(ReadFile(dir / backups[0]), Original);
        // Put back as the user is told to, by writing into the file: then it converts.
        WriteFile(file, ReadFile(dir / backups[0]));
        ASSERT_TRUE(DeleteFileA((dir / backups[0]).c_str()));
        EXPECT_EQ(RunInPlace(file).status, 0);
        EXPECT_EQ(ReadFile(file), Converted);
    }
}

// Whether the call comes after the new file is written and closed: from the check before
// the replace (open 3, fstat 4) on, the rewrite's reads of the new file (read 2 on), the
// backup and the copy (the look at its name, stat 3; make-temp 2, write 6, fsync 2,
// close 3 on), and every rename, unlink and truncate.
bool AfterTheNewFileIsClosed(SyscallKind kind, int call) {
    switch (kind) {
    case CallOpen: return call >= 3;
    case CallFstat: return call >= 4;
    case CallRead: return call >= 2;
    case CallMakeTemp: return call >= 2;
    case CallWrite: return call >= 6;
    case CallFsync: return call >= 2;
    case CallClose: return call >= 3;
    case CallStat: return call >= 3;
    case CallRename: case CallUnlink: case CallTruncate: return true;
    default: return false;
    }
}

TEST(WindowsInPlace, AStopAtAnyCallLeavesTheOldOrTheNewContentAndNothingElse) {
    // Ctrl+C at each call of a replacement and of a rewrite in turn: the run ends with
    // the status a stop gives, and leaves no file of its own. A stop while the new file
    // is written drops it; once it is closed, the replace or the rewrite is finished.
    for (bool held : {false, true}) {
        std::vector<int> calls = CallsOfAPlainRun(held);
        for (int kind = 0; kind < CallKinds; ++kind) {
            for (int call = 1; call <= calls[kind]; ++call) {
                SCOPED_TRACE(std::string(held ? "rewrite" : "replacement") + ", kind " + std::to_string(kind) +
                             ", call " + std::to_string(call));
                TempDir dir;
                std::string file = dir / "file";
                WriteFile(file, Original);
                Holder holder(held ? file : dir / "none");
                ResetScript(static_cast<SyscallKind>(kind), call, 0, SIGINT);
                ChildRun run = RunInPlace(file);
                EXPECT_EQ(run.status, StoppedStatus);
                // A replacement stops at its next write.
                if (!held && kind == CallWrite) {
                    EXPECT_EQ(Script().writeCount, static_cast<size_t>(call));
                }
                EXPECT_EQ(ReadFile(file), AfterTheNewFileIsClosed(static_cast<SyscallKind>(kind), call)
                                              ? Converted
                                              : Original);
                EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
            }
        }
    }
    ResetScript();
}


TEST(WindowsStop, APlainConversionStoppedWhileItReadsWritesNothing) {
    // Ctrl+C while the input is read, with nothing under way that must be finished: the
    // run ends there, and the output is neither made nor emptied.
    for (bool outputExists : {false, true}) {
        SCOPED_TRACE(outputExists ? "an output that exists" : "no output yet");
        TempDir dir;
        std::string in = dir / "in", out = dir / "out";
        WriteFile(in, Original);
        if (outputExists) WriteFile(out, Others);
        ResetScript(CallRead, 1, 0, SIGINT);
        ChildRun run = RunInChild({in, out, "lf"});
        EXPECT_EQ(run.status, StoppedStatus);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Script().writeCount, 0u);
        EXPECT_EQ(Script().calls[CallOpen], 1);
        if (outputExists) EXPECT_EQ(ReadFile(out), Others);
        else EXPECT_FALSE(Exists(out));
    }
    ResetScript();
}

TEST(WindowsInPlace, AProgramThatOpensTheFileForWritingMeanwhileIsNeverWrittenUnder) {
    // Another program opens the file for writing at a chosen call, sharing everything, and
    // keeps it open. Before anything is made, the run is refused; at the replace, the old
    // file is found open for writing and put back; once the file is open to be
    // rewritten, the other program is turned away.
    struct WriterCase {
        const char* what;
        bool held;  // the file is rewritten rather than replaced
        SyscallKind kind;
        int call;
        std::string message;  // empty: the other program was turned away
        const char* reason;
    };
    const WriterCase cases[] = {
        {"as the file is opened again, before anything is made", false, CallOpen, 2, OpenWriteFailed,
         "another program has it open for writing"},
        {"after the check before the replace, at the replace", false, CallRename, 1, WriteFailed,
         "or opened it for writing, at the last moment; its file is kept as it was"},
        {"before the file is opened to be rewritten", true, CallOpen, 4, WriteFailed,
         "another program has it open for writing"},
        {"while the file is rewritten", true, CallWrite, 8, "", ""},
    };
    for (const WriterCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, Original);
        Holder holder(row.held ? file : dir / "none");
        SetEnvironmentVariableA("MORDRIN_CHANGE_FILE", file.c_str());
        SetEnvironmentVariableA("MORDRIN_CHANGE", "hold");
        ResetScript(row.kind, row.call, 0, SIGBREAK);
        ChildRun run = RunInPlace(file);
        SetEnvironmentVariableA("MORDRIN_CHANGE_FILE", nullptr);
        SetEnvironmentVariableA("MORDRIN_CHANGE", nullptr);
        ASSERT_GE(Script().calls[row.kind], row.call) << "the scripted call was never made";
        EXPECT_EQ(run.status, row.message.empty() ? 0 : 1);
        EXPECT_EQ(run.out, row.message);
        EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(file), row.message.empty() ? Converted : Original);
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    }
    ResetScript();
}

TEST(WindowsInPlace, TheBackupsNameIsLookedAtAsItFollowsFromTheFilesAndARewriteNeedsIt) {
    // A file whose name is too long for the suffix has its backup under the shortened
    // name, and is refused when one lies there. A rewrite that would need the backup's
    // name, where a folder or a file of the same start but another name lies, says what
    // is there and changes nothing.
    const std::string longName(240, 'n');
    wchar_t shortened[LongestName + 1];
    BackupNameOf(std::wstring(longName.begin(), longName.end()).c_str(), shortened);
    const std::string backupOfLong(shortened, shortened + wcslen(shortened));
    struct BackupCase {
        const char* what;
        std::string name;      // the file's
        std::string beside;    // what lies beside it
        bool folder;           // and whether that is a folder
        bool rewritten;        // the caller may not give a new file the owner
        int status;
        std::string message;
        const char* reason;
    };
    const BackupCase cases[] = {
        {"a long name with its backup", longName, backupOfLong, false, false, 1, OpenWriteFailed,
         "a backup of a conversion that was cut short lies beside it"},
        {"a long name with another long name's backup", longName, "." + std::string(222, 'n') + "~0000000000000000.mordrin-backup",
         false, false, 0, "", ""},
        {"a folder at the backup's name, replaced", "file", ".file.mordrin-backup", true, false, 0, "", ""},
        {"a folder at the backup's name, rewritten", "file", ".file.mordrin-backup", true, true, 1, WriteFailed,
         "its backup would be named .file.mordrin-backup, where there is a folder: nothing was changed"},
    };
    for (const BackupCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / row.name, beside = dir / row.beside;
        WriteFile(file, Original);
        if (row.folder) ASSERT_TRUE(CreateDirectoryA(beside.c_str(), nullptr));
        else WriteFile(beside, Original);
        ResetScript();
        if (row.rewritten) AlsoFail(CallMakeTemp, 1, ERROR_INVALID_OWNER);
        ChildRun run = RunInPlace(file);
        EXPECT_EQ(run.status, row.status);
        EXPECT_EQ(run.out, row.message);
        EXPECT_NE(run.err.find(row.reason), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(file), row.status == 0 ? Converted : Original);
        std::vector<std::string> names = {row.beside, row.name};
        std::sort(names.begin(), names.end());
        EXPECT_EQ(Listing(dir.path), names);
    }
    ResetScript();
}
