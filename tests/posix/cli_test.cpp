// End-to-end tests: the built program, run as a user or a script would run it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <random>
#include <thread>
#include <vector>

#include "helpers.h"
#include "posix/metadata.h"
#include "posix/run_program.h"

using namespace std::string_literals;

namespace {

// Holds all three line ends (CR LF, a lone LF and a lone CR) and no final line end, so each
// conversion must turn every one into the asked end while "four" stays unended.
const std::string Mixed = "one\r\ntwo\nthree\rfour";

}  // namespace

// Expects usage on standard output, an empty standard error and status 2 in every case, and the
// output path must not be created.
TEST(CommandLine, WithoutAKeywordPrintsTheUsageAndTouchesNothing) {
    TempDir dir;
    std::string in = dir / "missing", out = dir / "out";
    // The last two cases give an empty third argument, which is treated like a missing keyword
    // (usage) rather than an unknown one.
    const std::vector<std::string> cases[] = {{}, {in}, {in, out}, {in, out, ""}, {"", "", ""}};
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        RunResult result = RunMordrin(args);
        EXPECT_EQ(result.out, Usage);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.status, 2);
        EXPECT_FALSE(Exists(out));
    }
    // The usage names the tool, not whatever its file happens to be called.
    std::filesystem::copy_file(MORDRIN_PATH, dir / "renamed");
    RunOptions renamed;
    renamed.program = dir / "renamed";
    EXPECT_EQ(RunMordrin({}, renamed).out, Usage);
}

// The input path is missing in every case, so if the input were opened before the keyword was
// checked, the report would be OpenReadFailed instead of BadKeyword.
TEST(CommandLine, AnUnknownKeywordIsRefusedBeforeAnyFileIsOpened) {
    TempDir dir;
    std::string out = dir / "out";
    WriteFile(out, "keep me");
    // Each spelling differs from an accepted one only by mixed case, a blank or a trailing
    // newline; together with the accepted cases further down, only the all-upper or all-lower word
    // matches.
    for (const char* keyword : {"Cr", "Lf", "CrLf", "crlf ", " lf", "x", "crlf\n"}) {
        SCOPED_TRACE(keyword);
        RunResult result = RunMordrin({dir / "missing", out, keyword});
        EXPECT_EQ(result.out, BadKeyword);
        EXPECT_EQ(result.err, BadKeywordExplained);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(ReadFile(out), "keep me");
    }
}

TEST(CommandLine, EachKeywordConvertsAndExtraArgumentsAreIgnored) {
    TempDir dir;
    std::string in = dir / "in", out = dir / "out";
    WriteFile(in, Mixed);
    const std::pair<const char*, std::string> cases[] = {
        {"CR", "one\rtwo\rthree\rfour"},       {"cr", "one\rtwo\rthree\rfour"},
        {"LF", "one\ntwo\nthree\nfour"},       {"lf", "one\ntwo\nthree\nfour"},
        {"CRLF", "one\r\ntwo\r\nthree\r\nfour"}, {"crlf", "one\r\ntwo\r\nthree\r\nfour"},
    };
    for (const auto& [keyword, expected] : cases) {
        SCOPED_TRACE(keyword);
        // Empty arguments are passed over here, leaving in, out and the keyword as the first three
        // non-empty ones; "fourth" and "fifth" come after the keyword and must change nothing.
        RunResult result = RunMordrin({"", in, "", out, keyword, "fourth", "fifth"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(ReadFile(out), expected);
        // The input is only read; it still holds its mixed line ends after every conversion.
        EXPECT_EQ(ReadFile(in), Mixed);
    }
}

TEST(CommandLine, PathsAreTakenAsTheyComeWithBlanksAndQuotes) {
    TempDir dir;
    // Quotes inside the name and the blanks around " out " must reach the file system unchanged,
    // with no trimming or unquoting.
    std::string in = dir / "my \"odd\" file.txt", out = dir / " out ";
    WriteFile(in, "a\nb\n");
    EXPECT_EQ(RunMordrin({in, out, "crlf"}).status, 0);
    EXPECT_EQ(ReadFile(out), "a\r\nb\r\n");
}

TEST(CommandLine, AUtf32FileIsConvertedInItsOwnUnits) {
    TempDir dir;
    // Big-endian, with its mark: "a" CR LF "b" LF, and a last partial unit. Read as
    // bytes, its CR LF would become two line ends.
    const std::string in = "\0\0\xFE\xFF" "\0\0\0a" "\0\0\0\r" "\0\0\0\n" "\0\0\0b" "\0\0\0\n" "\0\0"s;
    WriteFile(dir / "utf32", in);
    RunResult result = RunMordrin({dir / "utf32", dir / "out", "cr"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    // The pair of 4-byte CR and LF units becomes one 4-byte CR, the lone LF unit becomes CR, and
    // the mark and the trailing 2-byte partial unit are copied as they are.
    EXPECT_EQ(ReadFile(dir / "out"), "\0\0\xFE\xFF" "\0\0\0a" "\0\0\0\r" "\0\0\0b" "\0\0\0\r" "\0\0"s);
}

// Covers a missing file, a directory and a path through a missing folder; each gives status 1 and
// the system's reason on standard error.
TEST(Loading, AnInputThatCannotBeOpenedLeavesTheOutputPathAlone) {
    TempDir dir;
    std::filesystem::create_directory(dir / "folder");
    const std::pair<std::string, const char*> cases[] = {
        {dir / "missing", "No such file or directory"},
        {dir / "folder", "Is a directory"},
        {dir / "no/such/file", "No such file or directory"},
    };
    for (const auto& [in, reason] : cases) {
        SCOPED_TRACE(in);
        RunResult result = RunMordrin({in, dir / "out", "lf"});
        EXPECT_EQ(result.out, OpenReadFailed);
        EXPECT_EQ(result.err, Explanation(in, reason));
        EXPECT_EQ(result.status, 1);
        EXPECT_FALSE(Exists(dir / "out"));
    }
}

TEST(Loading, ANameMadeOfControlCharactersIsShownAndDoesNotActOnTheTerminal) {
    TempDir dir;
    // The name holds ESC, LF and the two-byte UTF-8 form of the C1 control U+009B; each control is
    // shown as \xHH, the C1 one by its code point 9B rather than by its two bytes, while printable
    // text such as "[2J" stays.
    const std::string name = "clear\x1b[2J\n\xc2\x9b" "31m", shown = "clear\\x1B[2J\\x0A\\x9B" "31m";
    RunResult result = RunMordrin({dir / name, dir / "out", "lf"});
    EXPECT_EQ(result.out, OpenReadFailed);
    EXPECT_EQ(result.err, Explanation(dir / shown, "No such file or directory"));
}

TEST(Loading, InputsWithoutAKnownLengthAreReadToTheirEnd) {
    TempDir dir;
    // /proc files report length 0 but have content.
    EXPECT_EQ(RunMordrin({"/proc/self/cmdline", dir / "cmdline", "lf"}).status, 0);
    // cmdline holds the program path and each argument, each ended by NUL; with no CR in it, the
    // LF conversion copies it unchanged.
    EXPECT_EQ(ReadFile(dir / "cmdline"), MORDRIN_PATH + "\0/proc/self/cmdline\0"s + dir.path + "/cmdline\0lf\0"s);

    // An input that reads as empty still creates an empty output file.
    EXPECT_EQ(RunMordrin({"/dev/null", dir / "empty", "crlf"}).status, 0);
    EXPECT_TRUE(Exists(dir / "empty"));
    EXPECT_EQ(ReadFile(dir / "empty"), "");

    // More than a pipe holds at once, and more than the first guess of the load.
    std::string fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string content;
    for (int line = 0; line < 20000; ++line) content += "line " + std::to_string(line) + "\r\n";
    // The child blocks on open and write until the program opens and drains the FIFO, so it must
    // run beside RunMordrin, not before it; it exits 1 if the open fails or the single write falls
    // short.
    pid_t writer = fork();
    if (writer == 0) {
        int handle = open(fifo.c_str(), O_WRONLY);
        bool ok = handle >= 0 && write(handle, content.data(), content.size()) ==
                                     static_cast<ssize_t>(content.size());
        _exit(ok ? 0 : 1);
    }
    RunResult result = RunMordrin({fifo, dir / "from-fifo", "lf"});
    int writerStatus = 0;
    // The writer is reaped only after the run, and status 0 shows that every byte was accepted by
    // the reader.
    waitpid(writer, &writerStatus, 0);
    EXPECT_EQ(writerStatus, 0);
    EXPECT_EQ(result.status, 0);
    std::string expected;
    for (int line = 0; line < 20000; ++line) expected += "line " + std::to_string(line) + "\n";
    EXPECT_EQ(ReadFile(dir / "from-fifo"), expected);
}

TEST(Loading, AnInputTooLargeForMemoryIsARunTimeErrorThatTouchesNoOutput) {
#if defined(MORDRIN_SANITIZED)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    if (!std::string(MORDRIN_EMULATOR).empty())
        GTEST_SKIP() << "QEMU user mode does not pass an address-space limit on to the program it runs";
    TempDir dir;
    std::string in = dir / "huge";
    // Sparse: two gigabytes that take no room on disk.
    int handle = open(in.c_str(), O_WRONLY | O_CREAT, 0644);
    // 2LL << 30 is 2 GiB, twice the 1 GiB address-space limit set below, so the whole input cannot
    // be held in memory.
    ASSERT_EQ(ftruncate(handle, 2LL << 30), 0);
    close(handle);
    RunOptions limited;
    limited.addressSpaceLimit = 1LL << 30;
    RunResult result = RunMordrin({in, dir / "out", "lf"}, limited);
    // Standard output carries one line, "Runtime error 203 at" followed by eight upper-case hex
    // digits and CR LF.
    EXPECT_THAT(result.out, testing::MatchesRegex("Runtime error 203 at [0-9A-F]{8}\r\n"));
    EXPECT_EQ(result.err, "mordrin: there is not enough memory to hold the whole input; nothing was written\n");
    EXPECT_EQ(result.status, 203);
    EXPECT_FALSE(Exists(dir / "out"));
}

TEST(Output, AnEmptyInputGivesAnEmptyOutputAndALongerOldOutputIsCutToTheNewContent) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    EXPECT_EQ(RunMordrin({dir / "empty", dir / "new", "crlf"}).status, 0);
    EXPECT_TRUE(Exists(dir / "new"));
    EXPECT_EQ(ReadFile(dir / "new"), "");

    WriteFile(dir / "in", "a\r\n");
    // The old output is 5000 bytes and the new content "a\n" is 2, so the file must be cut to 2
    // bytes, not left as "a\n" followed by 4998 'z's.
    WriteFile(dir / "old", std::string(5000, 'z'));
    EXPECT_EQ(RunMordrin({dir / "in", dir / "old", "lf"}).status, 0);
    EXPECT_EQ(ReadFile(dir / "old"), "a\n");
}

TEST(Output, AnOutputThatCannotBeCreatedIsReportedAndKeepsWhatIsThere) {
    TempDir dir;
    WriteFile(dir / "in", Mixed);
    std::filesystem::create_directory(dir / "folder");
    WriteFile(dir / "readonly", "old");
    chmod((dir / "readonly").c_str(), 0444);
    RunOptions nobody;
    // The 0444 mode gives Permission denied only when the run does not bypass permission checks,
    // as root would.
    nobody.asNobody = CanBecomeNobody();
    struct OutputCase {
        std::string out;
        RunOptions options;
        const char* reason;
    };
    const OutputCase cases[] = {
        {dir / "folder", {}, "Is a directory"},
        {dir / "no/such/folder/out", {}, "No such file or directory"},
        {dir / "readonly", nobody, "Permission denied"},
    };
    for (const auto& [out, options, reason] : cases) {
        SCOPED_TRACE(out);
        RunResult result = RunMordrin({dir / "in", out, "lf"}, options);
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.err, Explanation(out, reason));
        EXPECT_EQ(result.status, 1);
    }
    // Afterwards nothing has been created in the folder, no missing folder has been made, the
    // read-only file keeps "old" and the input is untouched.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
    EXPECT_FALSE(Exists(dir / "no"));
    EXPECT_EQ(ReadFile(dir / "readonly"), "old");
    EXPECT_EQ(ReadFile(dir / "in"), Mixed);
}

TEST(Output, AWriteTheSystemRefusesIsReported) {
    TempDir dir;
    WriteFile(dir / "in", std::string(5000, 'a') + "\n");
    // /dev/full refuses every write for lack of space.
    RunResult full = RunMordrin({dir / "in", "/dev/full", "crlf"});
    EXPECT_EQ(full.out, WriteFailed);
    EXPECT_EQ(full.status, 1);

    RunOptions limited;
    // The converted output is 5000 'a's plus CR LF, 5002 bytes, so a write fails after the first
    // 2048 and the file keeps only part.
    limited.fileSizeLimit = 2048;
    RunResult capped = RunMordrin({dir / "in", dir / "out", "crlf"}, limited);
    EXPECT_EQ(capped.out, WriteFailed);
    EXPECT_EQ(capped.err, Explanation(dir / "out", "File too large; the output holds only part of the converted content"));
    EXPECT_EQ(capped.status, 1);
}

TEST(Output, ANewFileGetsReadAndWriteForAllLessTheUmask) {
    // Each expected mode is 0666 with the mask's bits cleared: 0666 & ~027 = 0640, 0666 & ~002 =
    // 0664, and a zero mask leaves 0666.
    for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{027, 0640}, {002, 0664}, {0, 0666}}) {
        SCOPED_TRACE(mask);
        TempDir dir;
        WriteFile(dir / "in", Mixed);
        RunOptions masked;
        masked.umask = mask;
        ASSERT_EQ(RunMordrin({dir / "in", dir / "out", "lf"}, masked).status, 0);
        struct stat status;
        ASSERT_EQ(stat((dir / "out").c_str(), &status), 0);
        // Masking with 07777 drops the file-type bits from st_mode, leaving the permission, set-ID
        // and sticky bits.
        EXPECT_EQ(status.st_mode & 07777, mode);
    }
}

TEST(Loading, AnAttributeFileUnderSysIsReadForWhatItHolds) {
    // Such files state a size of a page and hold less.
    const std::string attribute = "/sys/kernel/mm/transparent_hugepage/enabled";
    // The test reads the attribute itself first and skips when it is unreadable or empty, so the
    // expectation below rests on what this system holds.
    std::ifstream source(attribute);
    std::stringstream held;
    held << source.rdbuf();
    if (!source || held.str().empty()) GTEST_SKIP() << attribute << " cannot be read here";
    TempDir dir;
    RunResult result = RunMordrin({attribute, dir / "out", "crlf"});
    EXPECT_EQ(result.status, 0) << result.err;
    // One line, ended by LF.
    std::string line = held.str();
    // Drops the final LF and appends CR LF; for example, "abcd\n" (5 bytes) becomes "abcd\r\n" (6
    // bytes).
    EXPECT_EQ(ReadFile(dir / "out"), line.substr(0, line.size() - 1) + "\r\n");
}

TEST(Loading, AReadThatFailsOnAnInputOfUnknownLengthIsReported) {
    TempDir dir;
    // Reading a process's own memory at address 0 fails; the file tells no length.
    RunResult result = RunMordrin({"/proc/self/mem", dir / "out", "lf"});
    EXPECT_EQ(result.out, ReadFailed);
    EXPECT_EQ(result.status, 1);
    // A read that fails leaves the output path uncreated, as a failed open does.
    EXPECT_FALSE(Exists(dir / "out"));
}

TEST(StandardDescriptors, WithStandardOutputClosedAFailingRunSaysWhyOnlyOnStandardError) {
    TempDir dir;
    RunOptions closed;
    // With descriptor 1 closed, the reason must still appear on standard error and the status must
    // stay 1.
    closed.closeStdout = true;
    RunResult missing = RunMordrin({dir / "missing", dir / "out", "lf"}, closed);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, Explanation(dir / "missing", "No such file or directory"));
    EXPECT_FALSE(Exists(dir / "out"));
}

TEST(StandardDescriptors, AReaderThatHasGoneDoesNotChangeTheStatus) {
    RunOptions gone;
    // Standard output's reader is gone before anything is written; usage still gives status 2 and
    // a missing input gives 1, not a status from the failed write.
    gone.stdoutReaderGone = true;
    EXPECT_EQ(RunMordrin({}, gone).status, 2);
    TempDir dir;
    EXPECT_EQ(RunMordrin({dir / "missing", dir / "out", "lf"}, gone).status, 1);
}
