// Every file operation made to fail in turn: the run must say so, end with status 1, and
// leave the disk as the user can rely on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "windows/files.h"
#endif

#include "child_run.h"
#include "helpers.h"
#include "scripted_syscalls.h"

namespace {

struct FaultCase {
    const char* what;
    bool inPlace;
    SyscallKind kind;
    int call;
    int error;
    std::string message;  // empty: the run succeeds
    int count = 1;        // calls in a row that fail
};

// The write requests of an output of the given length: full buffers, then the rest.
std::vector<size_t> DesignedWrites(size_t length) {
    std::vector<size_t> sizes(length / 1024, 1024);
    if (length % 1024 != 0 || length == 0) sizes.push_back(length % 1024);
    return sizes;
}

}  // namespace

TEST(Faults, EachFailingFileOperationIsReportedAndLosesNothing) {
    // Direct output: open 1 and close 1 are the input's, open 2 and close 2 the output's;
    // fstat 1 belongs to the input open, fstat 2 is the size query. In place, the output
    // is the new file from make-temp 1.
    const FaultCase cases[] = {
        {"input open", false, CallOpen, 1, EACCES, OpenReadFailed},
        {"input open, in place", true, CallOpen, 1, EACCES, OpenReadFailed},
        {"check of what was opened", false, CallFstat, 1, EIO, OpenReadFailed},
        {"size query", false, CallFstat, 2, EIO, ReadFailed},
        {"size query, in place", true, CallFstat, 2, EOVERFLOW, ReadFailed},
        {"read refused", false, CallRead, 1, EIO, ReadFailed},
        {"read refused, in place", true, CallRead, 1, EIO, ReadFailed},
        {"input ends before its size", true, CallRead, 1, EarlyEnd, ReadFailed},
        {"read delivers part, rest follows", true, CallRead, 1, Partly, ""},
        {"input close", false, CallClose, 1, EIO, ReadFailed},
        {"input close, in place", true, CallClose, 1, EIO, ReadFailed},
        {"output create", false, CallOpen, 2, EACCES, OpenWriteFailed},
        {"temporary file create", true, CallMakeTemp, 1, ENOSPC, OpenWriteFailed},
        {"first write, disk full", false, CallWrite, 1, ENOSPC, WriteFailed},
        {"third write, file too large", false, CallWrite, 3, EFBIG, WriteFailed},
        {"last write, I/O error", false, CallWrite, 5, EIO, WriteFailed},
        {"first write, disk full, in place", true, CallWrite, 1, ENOSPC, WriteFailed},
        {"third write, file too large, in place", true, CallWrite, 3, EFBIG, WriteFailed},
        {"last write, I/O error, in place", true, CallWrite, 5, EIO, WriteFailed},
        {"write taken in part, rest follows", true, CallWrite, 2, Partly, ""},
        {"write that takes nothing", false, CallWrite, 2, NoProgress, WriteFailed},
        {"write that takes nothing, in place", true, CallWrite, 2, NoProgress, WriteFailed},
#if !defined(_WIN32)
        // A signal that interrupts a request is no failure of the file.
        {"read interrupted by a signal", true, CallRead, 1, EINTR, ""},
        {"write interrupted by a signal", false, CallWrite, 2, EINTR, ""},
#endif
        {"output close", false, CallClose, 2, EIO, WriteFailed},
        {"flush to disk, in place", true, CallFsync, 1, EIO, WriteFailed},
        {"temporary file close, in place", true, CallClose, 2, EIO, WriteFailed},
#if defined(_WIN32)
        // Where the replace is refused, the file is rewritten from the new one.
        {"replace refused, in place", true, CallRename, 1, ERROR_SHARING_VIOLATION, ""},
#else
        {"rename, in place", true, CallRename, 1, EXDEV, WriteFailed},
#endif
    };
    const std::string original = NumberedLines("\r\n"), converted = NumberedLines("\n");
    const std::vector<size_t> designed = DesignedWrites(converted.size());
    ASSERT_EQ(designed.size(), 5u);

    for (const FaultCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string in = dir / "in", out = row.inPlace ? in : dir / "out";
        WriteFile(in, original);
        ResetScript(row.kind, row.call, row.error, 0, row.count);
        ChildRun run = RunInChild({in, out, "lf"});
        const SyscallScript& script = Script();
        std::vector<size_t> writes(script.writeSizes, script.writeSizes + script.writeCount);
        ASSERT_GE(script.calls[row.kind], row.call) << "the scripted call was never made";

        if (row.message.empty()) {
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(ReadFile(out), converted);
        } else {
            EXPECT_EQ(run.out, row.message);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(ReadFile(in), original);
            // Nothing is written once a request has failed, and every request made had
            // its designed size.
            std::vector<size_t> expectedWrites;
            if (row.kind == CallWrite) expectedWrites.assign(designed.begin(), designed.begin() + row.call);
            else if (row.message == WriteFailed) expectedWrites = designed;
            EXPECT_EQ(writes, expectedWrites);
            // A failed load leaves the output path untouched.
            if (!row.inPlace && row.message != WriteFailed) {
                EXPECT_FALSE(Exists(out));
            }
        }
        if (row.inPlace) {
            EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"in"});
        }
    }
    ResetScript();
}

#if defined(_WIN32)
TEST(Faults, WhereTheReplaceIsRefusedTheRewriteLosesNothing) {
    // What the file holds after the run; when both the copy and the putting back fail,
    // only the backup holds the old content.
    enum FileAfter { Old, New, Unknown };
    struct RewriteCase {
        const char* what;
        SyscallKind kind;
        int call;
        int error;
        std::string message;
        FileAfter file;
        bool backupLeft = false;
        int count = 1;
        SyscallFault also = {CallOpen, 0, 0, 0};
    };
    // Another program holds the file open for reading and writing but not for deletion,
    // so the replace is refused and the file is rewritten. Writes 1 to 5 fill the new
    // file, write 6 the backup, writes 7 on copy the new file into the old one. Open 4 is
    // the old file opened to be rewritten; make-temp 2 is the backup, flushed by fsync 2
    // and given its name by rename 2 (rename 1 is the refused replace); fsync 3 flushes
    // the rewritten file, or the old content put back; unlink 1 removes the backup.
    const RewriteCase cases[] = {
        {"rewritten", CallOpen, 0, 0, "", New},
        {"file cannot be opened to rewrite", CallOpen, 4, ERROR_SHARING_VIOLATION, WriteFailed, Old},
        {"backup cannot be made", CallMakeTemp, 2, ERROR_ACCESS_DENIED, WriteFailed, Old},
        {"backup write, disk full", CallWrite, 6, ERROR_DISK_FULL, WriteFailed, Old},
        {"backup flush", CallFsync, 2, ERROR_IO_DEVICE, WriteFailed, Old},
        {"backup cannot be given its name", CallRename, 2, ERROR_ACCESS_DENIED, WriteFailed, Old},
        {"file cannot be emptied", CallTruncate, 1, ERROR_IO_DEVICE, WriteFailed, Old},
        {"copy, disk full", CallWrite, 8, ERROR_DISK_FULL, WriteFailed, Old},
        {"flush of the rewritten file", CallFsync, 3, ERROR_IO_DEVICE, WriteFailed, Old},
        {"copy and putting back both fail", CallWrite, 8, ERROR_IO_DEVICE, WriteFailed, Unknown, true, 100},
        // The old content is back, but until it is safe on disk the backup must stay.
        {"put back but not flushed", CallWrite, 8, ERROR_IO_DEVICE, WriteFailed, Old, true, 1,
         {CallFsync, 3, 1, ERROR_IO_DEVICE}},
        {"backup cannot be removed", CallUnlink, 1, ERROR_ACCESS_DENIED, WriteFailed, New, true},
    };
    const std::string original = NumberedLines("\r\n"), converted = NumberedLines("\n");
    for (const RewriteCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, original);
        ResetScript(row.kind, row.call, row.error, 0, row.count);
        AlsoFail(row.also.kind, row.also.call, row.also.error, row.also.count);
        HANDLE holder = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        ChildRun run = RunInChild({file, file, "lf"});
        CloseHandle(holder);
        ASSERT_GE(Script().calls[CallRename], 1) << "no replace was tried";
        if (row.call != 0) {
            ASSERT_GE(Script().calls[row.kind], row.call) << "the scripted call was never made";
        }
        EXPECT_EQ(run.out, row.message);
        EXPECT_EQ(run.status, row.message.empty() ? 0 : 1);
        std::vector<std::string> names = Listing(dir.path);
        if (row.backupLeft) {
            ASSERT_EQ(names.size(), 2u);
            EXPECT_EQ(names[0], ".file.mordrin-backup");
            EXPECT_EQ(ReadFile(dir / names[0]), original);
        } else {
            EXPECT_EQ(names, std::vector<std::string>{"file"});
        }
        if (row.file != Unknown) {
            EXPECT_EQ(ReadFile(file), row.file == New ? converted : original);
        }
    }
    ResetScript();
}
#endif

TEST(Faults, AFailedWriteSaysWhyAndWhetherTheOutputHoldsPartOfTheContent) {
    // An output of its own keeps what was written before the failure, and the user is
    // told; in place the file keeps its old content, and nothing more is said.
#if defined(_WIN32)
    const int diskFullError = ERROR_DISK_FULL;
    const std::string diskFull = SystemWords(ERROR_DISK_FULL);
#else
    const int diskFullError = ENOSPC;
    const std::string diskFull = strerror(ENOSPC);
#endif
    const std::pair<bool, std::string> cases[] = {
        {false, diskFull + "; the output holds only part of the converted content"},
        {true, diskFull},
    };
    for (const auto& [inPlace, reason] : cases) {
        SCOPED_TRACE(inPlace ? "in place" : "to an output of its own");
        TempDir dir;
        std::string in = dir / "in", out = inPlace ? in : dir / "out";
        WriteFile(in, NumberedLines("\r\n"));
        ResetScript(CallWrite, 3, diskFullError);
        ChildRun run = RunInChild({in, out, "lf"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, WriteFailed);
        EXPECT_EQ(run.err, Explanation(out, reason));
    }
    ResetScript();
}

#if defined(_WIN32)
TEST(Faults, AHiddenOrSystemOutputIsEmptiedAndWritten) {
    // The script refuses to create such a file anew, as Windows does.
    TempDir dir;
    WriteFile(dir / "in", "a\nb\n");
    WriteFile(dir / "out", std::string(3000, 'z'));
    ASSERT_TRUE(SetFileAttributesA((dir / "out").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ResetScript();
    ChildRun run = RunInChild({dir / "in", dir / "out", "crlf"});
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(ReadFile(dir / "out"), "a\r\nb\r\n");
    EXPECT_EQ(GetFileAttributesA((dir / "out").c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}
#endif
