// End-to-end tests on Windows: the built program, started with exact command lines as
// cmd.exe or PowerShell would start it.
#include <gtest/gtest.h>

#include <aclapi.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>
#include <sddl.h>
#include <windows.h>
#include <winioctl.h>

#include "helpers.h"
#include "windows/files.h"
#include "windows/process.h"

namespace fs = std::filesystem;

namespace {

const std::string Mixed = "one\r\ntwo\nthree\rfour";
const std::string AsLf = "one\ntwo\nthree\nfour";
const std::string AsCrLf = "one\r\ntwo\r\nthree\r\nfour";

std::wstring Wide(const std::string& text) { return fs::path(text).wstring(); }

// The program's path as Windows sees it; under Wine, a path of the build machine is on
// drive Z:.
std::wstring ProgramPath() {
    std::wstring path = Wide(MORDRIN_PATH);
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    for (wchar_t& unit : path)
        if (unit == L'/') unit = L'\\';
    return path;
}

// Starts the program with `arguments` after its quoted path on the command line, in
// `folder` when one is given.
Finished RunMordrin(const std::wstring& arguments, const fs::path& folder = {}, bool withStdout = true,
                    const wchar_t* stdoutFile = nullptr) {
    return RunProcess(nullptr, L"\"" + ProgramPath() + L"\" " + arguments, folder.empty() ? nullptr : folder.c_str(),
                      withStdout, stdoutFile);
}

std::wstring Quoted(const fs::path& path) { return L"\"" + path.wstring() + L"\""; }

// Why a file that another program has open for writing is not converted.
const std::string HeldOpen =
    "another program has it open for writing, or keeps others from using it (as a service keeps its log): what it "
    "wrote after the conversion would be lost. Run the command again once it has closed the file";

// File contents by wide path, since a name outside the code page has no narrow form.
std::string Content(const fs::path& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << "cannot read " << path;
    return file == INVALID_HANDLE_VALUE ? "" : ReadAll(file);
}

void Put(const fs::path& path, const std::string& bytes) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << path;
    DWORD written;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

// The names in the folder that the program could have left there: its own temporary
// files, and every name that is not temporary. (Wine's ReplaceFileW leaves a file of its
// own, rf*.tmp, in the folder when it fails; Windows does not.)
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder.wstring() + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name = fs::path(found.cFileName).string();
        bool wineLeftover = name.rfind("rf", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
        if (name != "." && name != ".." && !wineLeftover) names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// The parts of the security descriptor of what path names itself (a link is not
// followed), in the system's text form; empty when it cannot be read.
std::string SecurityOf(const fs::path& path, SECURITY_INFORMATION parts) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD itself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(path.c_str(), READ_CONTROL, share, nullptr, OPEN_EXISTING, itself, nullptr);
    PSECURITY_DESCRIPTOR security = nullptr;
    bool read = handle != INVALID_HANDLE_VALUE &&
                GetSecurityInfo(handle, SE_FILE_OBJECT, parts, nullptr, nullptr, nullptr, nullptr, &security) == 0;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    char* text = nullptr;
    if (read) ConvertSecurityDescriptorToStringSecurityDescriptorA(security, SDDL_REVISION_1, parts, &text, nullptr);
    std::string result = text != nullptr ? text : "";
    LocalFree(text);
    LocalFree(security);
    return result;
}

// Turns the empty folder `junction` into a junction to `target`; false where the system
// cannot make one.
bool MakeJunction(const fs::path& junction, const fs::path& target) {
    std::wstring substitute = L"\\??\\" + target.wstring(), print = target.wstring();
    struct {
        DWORD tag;
        WORD dataLength, reserved, substituteOffset, substituteLength, printOffset, printLength;
        wchar_t names[2048];
    } point{};
    point.tag = IO_REPARSE_TAG_MOUNT_POINT;
    point.substituteLength = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    point.printOffset = static_cast<WORD>(point.substituteLength + sizeof(wchar_t));
    point.printLength = static_cast<WORD>(print.size() * sizeof(wchar_t));
    wmemcpy(point.names, substitute.c_str(), substitute.size() + 1);
    wmemcpy(point.names + substitute.size() + 1, print.c_str(), print.size() + 1);
    point.dataLength = static_cast<WORD>(4 * sizeof(WORD) + point.printOffset + point.printLength + sizeof(wchar_t));
    HANDLE folder = CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD ignored;
    bool made = folder != INVALID_HANDLE_VALUE &&
                DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &point, 8 + point.dataLength, nullptr, 0, &ignored,
                                nullptr);
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    return made && (GetFileAttributesW(junction.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Gives what path names itself the owner; false where the system does not allow or keep
// it. Another owner takes the restore privilege.
bool SetOwner(const fs::path& path, const char* owner) {
    HANDLE token;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
        TOKEN_PRIVILEGES privileges{1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
        if (LookupPrivilegeValueA(nullptr, "SeRestorePrivilege", &privileges.Privileges[0].Luid)) {
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
        }
        CloseHandle(token);
    }
    PSID sid = nullptr;
    if (!ConvertStringSidToSidA(owner, &sid)) return false;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const DWORD itself = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
    HANDLE handle = CreateFileW(path.c_str(), WRITE_OWNER, share, nullptr, OPEN_EXISTING, itself, nullptr);
    bool set = handle != INVALID_HANDLE_VALUE &&
               SetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, sid, nullptr, nullptr, nullptr) == 0;
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    LocalFree(sid);
    return set && SecurityOf(path, OWNER_SECURITY_INFORMATION) == std::string("O:") + owner;
}

}  // namespace

TEST(WindowsCommandLine, ArgumentsAreTakenAsTheRawCommandLineGivesThem) {
    TempDir dir;
    fs::path in = fs::path(dir.path) / "in", out = fs::path(dir.path) / "out";
    Put(in, Mixed);
    struct LineCase {
        std::wstring arguments;
        int status;
        std::string message, output;  // output empty: no output file
    };
    const LineCase cases[] = {
        {Quoted(in) + L" " + Quoted(out) + L" lf", 0, "", AsLf},
        {L"\"\" \"\" " + Quoted(in) + L" \"\" " + Quoted(out) + L"\tCRLF fourth fifth", 0, "", AsCrLf},
        {Quoted(in) + L" " + Quoted(out) + L" \"crlf", 0, "", AsCrLf},
        {Quoted(in) + L" " + Quoted(out) + L" \"lf \"", 2, BadKeyword, ""},
        {Quoted(in) + L" " + Quoted(out) + L" Lf", 2, BadKeyword, ""},
        {Quoted(in) + L" " + Quoted(out) + L" \"\" lf", 0, "", AsLf},
        {Quoted(in) + L" " + Quoted(out) + L" \"\"", 2, Usage, ""},
        {L"", 2, Usage, ""},
    };
    for (const LineCase& row : cases) {
        SCOPED_TRACE(testing::PrintToString(fs::path(row.arguments).string()));
        fs::remove(out);
        Finished result = RunMordrin(row.arguments);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.out, row.message);
        EXPECT_EQ(result.err, row.message == BadKeyword ? BadKeywordExplained : "");
        if (row.output.empty()) EXPECT_FALSE(fs::exists(out));
        else EXPECT_EQ(Content(out), row.output);
        EXPECT_EQ(Content(in), Mixed);
    }
}

TEST(WindowsFiles, PathsThatNameNoUsableFileAreRefusedAndTouchNothing) {
    TempDir dir;
    fs::path folder = fs::path(dir.path);
    Put(folder / "in", Mixed);
    fs::create_directory(folder / "sub");
    struct RefusalCase {
        fs::path in, out;
        std::string message;
        std::string reason;  // for the output where the message is about writing
    };
    const RefusalCase cases[] = {
        {folder / "missing", folder / "out", OpenReadFailed, SystemWords(ERROR_FILE_NOT_FOUND)},
        {folder / "sub", folder / "out", OpenReadFailed, "it is a folder, not a file"},
        {folder / "in", folder / "sub", OpenWriteFailed, "it is a folder, not a file"},
        {folder / "in", folder / "no" / "such" / "out", OpenWriteFailed, SystemWords(ERROR_PATH_NOT_FOUND)},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.in.string() + " to " + row.out.string());
        Finished result = RunMordrin(Quoted(row.in) + L" " + Quoted(row.out) + L" lf");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, row.message);
        const fs::path& named = row.message == OpenReadFailed ? row.in : row.out;
        EXPECT_EQ(result.err, Explanation(Utf8Of(named.wstring()), row.reason));
    }
    EXPECT_FALSE(fs::exists(folder / "out"));
    EXPECT_FALSE(fs::exists(folder / "no"));
    EXPECT_TRUE(fs::is_empty(folder / "sub"));
    // Without a standard output the message is dropped, and the status stays.
    EXPECT_EQ(RunMordrin(Quoted(folder / "missing") + L" " + Quoted(folder / "out") + L" lf", {}, false).status, 1);
}

TEST(WindowsFiles, DevicesAndHiddenFilesAreWrittenDirectly) {
    TempDir dir;
    fs::path folder = fs::path(dir.path);
    Put(folder / "in", Mixed);
    EXPECT_EQ(RunMordrin(Quoted(folder / "in") + L" NUL lf").status, 0);
    Finished fromNul = RunMordrin(L"NUL " + Quoted(folder / "empty") + L" lf");
    EXPECT_EQ(fromNul.status, 0);
    EXPECT_EQ(Content(folder / "empty"), "");

    Put(folder / "hidden", std::string(5000, 'z'));
    ASSERT_TRUE(SetFileAttributesW((folder / "hidden").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    Finished result = RunMordrin(Quoted(folder / "in") + L" " + Quoted(folder / "hidden") + L" crlf");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Content(folder / "hidden"), AsCrLf);
}

TEST(WindowsFiles, NamesOutsideAnyCodePageAndPathsLongerThan260Work) {
    TempDir dir;
    fs::path unusual = fs::path(dir.path) / L"\u00dcbersicht \u65e5\u672c\u8a9e \u0394.txt";
    Put(unusual, Mixed);
    Finished inPlace = RunMordrin(Quoted(unusual) + L" " + Quoted(unusual) + L" lf");
    EXPECT_EQ(inPlace.status, 0);
    EXPECT_EQ(Content(unusual), AsLf);
    // Named on standard error as it is, in UTF-8 where that is not a console.
    fs::path missing = fs::path(dir.path) / L"\u00c9t\u00e9 \u65e5\u672c \U0001F600.txt";
    Finished unknown = RunMordrin(Quoted(missing) + L" " + Quoted(unusual) + L" lf");
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.out, OpenReadFailed);
    EXPECT_EQ(unknown.err, Explanation(Utf8Of(missing.wstring()), SystemWords(ERROR_FILE_NOT_FOUND)));
    EXPECT_NE(unknown.err.find("\xc3\x89t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80.txt"), std::string::npos);

    fs::path deep = fs::path(dir.path);
    for (int level = 0; level < 4; ++level) deep /= std::wstring(70, static_cast<wchar_t>(L'a' + level));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep.parent_path().parent_path().parent_path().wstring()).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep.parent_path().parent_path().wstring()).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep.parent_path().wstring()).c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep.wstring()).c_str(), nullptr));
    fs::path longIn = deep / "in.txt", longOut = deep / "out.txt";
    ASSERT_GT(longIn.wstring().size(), 260u);
    Put(L"\\\\?\\" + longIn.wstring(), Mixed);
    EXPECT_EQ(RunMordrin(Quoted(longIn) + L" " + Quoted(longOut) + L" crlf").status, 0);
    EXPECT_EQ(Content(L"\\\\?\\" + longOut.wstring()), AsCrLf);
    EXPECT_EQ(RunMordrin(Quoted(longIn) + L" " + Quoted(longIn) + L" lf").status, 0);
    EXPECT_EQ(Content(L"\\\\?\\" + longIn.wstring()), AsLf);
    EXPECT_EQ(Names(L"\\\\?\\" + deep.wstring()), (std::vector<std::string>{"in.txt", "out.txt"}));
}

TEST(WindowsFiles, AnInputTooLargeForMemoryIsARunTimeErrorThatTouchesNoOutput) {
    TempDir dir;
    fs::path huge = fs::path(dir.path) / "huge", out = fs::path(dir.path) / "out";
    // Sparse: eight tebibytes that take no room on disk.
    HANDLE file = CreateFileW(huge.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD ignored;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER size;
    size.QuadPart = 8LL << 40;
    ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
    Finished result = RunMordrin(Quoted(huge) + L" " + Quoted(out) + L" lf");
    EXPECT_EQ(result.status, 203);
    EXPECT_TRUE(result.out.size() == 31 && result.out.rfind("Runtime error 203 at ", 0) == 0 &&
                result.out.find_first_not_of("0123456789ABCDEF", 21) == 29 && result.out.substr(29) == "\r\n")
        << result.out;
    EXPECT_EQ(result.err, "mordrin: there is not enough memory to hold the whole input; nothing was written\r\n");
    EXPECT_FALSE(fs::exists(out));
}

TEST(WindowsInPlace, TheFileIsConvertedWhicheverSpellingLeadsToIt) {
    TempDir dir;
    fs::path folder = fs::path(dir.path), file = folder / "f";
    const std::vector<std::pair<std::wstring, std::wstring>> cases = {
        {L"f", L"f"},
        {L"f", L".\\f"},
        {L"f", L"F"},
        {L"f", Quoted(file)},
        {Quoted(file), L"..\\" + folder.filename().wstring() + L"\\f"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(fs::path(in + L" " + out).string());
        Put(file, Mixed);
        Finished result = RunMordrin(in + L" " + out + L" crlf", folder);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(Content(file), AsCrLf);
        EXPECT_EQ(Names(folder), std::vector<std::string>{"f"});
    }
}

TEST(WindowsInPlace, AnotherHardLinkKeepsTheOldContent) {
    TempDir dir;
    fs::path folder = fs::path(dir.path);
    Put(folder / "file", Mixed);
    ASSERT_TRUE(CreateHardLinkW((folder / "other").c_str(), (folder / "file").c_str(), nullptr));
    EXPECT_EQ(RunMordrin(Quoted(folder / "other") + L" " + Quoted(folder / "file") + L" lf").status, 0);
    EXPECT_EQ(Content(folder / "file"), AsLf);
    EXPECT_EQ(Content(folder / "other"), Mixed);
}

TEST(WindowsInPlace, AFileThatCannotBeReplacedStaysAsItWas) {
    TempDir dir;
    fs::path folder = fs::path(dir.path);
    fs::path readOnly = folder / "readonly", held = folder / "held";
    Put(readOnly, Mixed);
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    Finished refused = RunMordrin(Quoted(readOnly) + L" " + Quoted(readOnly) + L" lf");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, OpenWriteFailed);
    EXPECT_EQ(refused.err, Explanation(Utf8Of(readOnly.wstring()),
                                       "it has the read-only attribute, so you may not write it: clear it (attrib -r) "
                                       "first if it is to be converted"));
    EXPECT_EQ(Content(readOnly), Mixed);
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Another program has it open for reading only, and lets nobody else write it.
    Put(held, Mixed);
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Finished blocked = RunMordrin(Quoted(held) + L" " + Quoted(held) + L" lf");
    CloseHandle(holder);
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.out, WriteFailed);
    EXPECT_EQ(blocked.err, Explanation(Utf8Of(held.wstring()), HeldOpen));
    EXPECT_EQ(Content(held), Mixed);
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"held", "readonly"}));
}

TEST(WindowsInPlace, AFileHeldOpenWithoutDeleteSharingIsRewrittenWithItsAttributes) {
    // As editors and services hold files: others may read and write, but not delete.
    TempDir dir;
    fs::path folder = fs::path(dir.path), held = folder / "held";
    Put(held, Mixed);
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(held.c_str(), attributes));
    HANDLE holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    Finished result = RunMordrin(Quoted(held) + L" " + Quoted(held) + L" lf");
    CloseHandle(holder);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Content(held), AsLf);
    EXPECT_EQ(GetFileAttributesW(held.c_str()) & attributes, attributes);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"held"});
}

TEST(WindowsFiles, MessagesReachStandardOutputThatIsADiskFile) {
    TempDir dir;
    fs::path folder = fs::path(dir.path), messages = folder / "messages.txt";
    Finished result = RunMordrin(L"", {}, true, messages.c_str());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(Content(messages), Usage);
    result = RunMordrin(Quoted(folder / "missing") + L" " + Quoted(folder / "out") + L" lf", {}, true, messages.c_str());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Content(messages), OpenReadFailed);
}

TEST(WindowsFiles, AnInputThroughANamedPipeIsReadToItsEnd) {
    // More than a pipe's buffer and more than the load's first guess at a length that
    // the pipe does not tell; its end comes as a broken pipe.
    std::string content, expected;
    for (int line = 0; content.size() < 200 * 1024; ++line) {
        content += "line " + std::to_string(line) + "\r\n";
        expected += "line " + std::to_string(line) + "\n";
    }
    std::wstring name = L"\\\\.\\pipe\\mordrin-test-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    struct Feed {
        HANDLE pipe;
        const std::string* content;
    } feed{pipe, &content};
    HANDLE writer = CreateThread(
        nullptr, 0,
        [](void* argument) -> DWORD {
            auto* feed = static_cast<Feed*>(argument);
            ConnectNamedPipe(feed->pipe, nullptr);
            DWORD written = 0;
            BOOL ok = WriteFile(feed->pipe, feed->content->data(), static_cast<DWORD>(feed->content->size()), &written,
                                nullptr);
            // The writer's close is the end the reader sees, once it has read everything.
            FlushFileBuffers(feed->pipe);
            CloseHandle(feed->pipe);
            return ok && written == feed->content->size() ? 0 : 1;
        },
        &feed, 0, nullptr);
    ASSERT_NE(writer, nullptr);
    TempDir dir;
    fs::path out = fs::path(dir.path) / "out";
    Finished result = RunMordrin(Quoted(name) + L" " + Quoted(out) + L" lf");
    WaitForSingleObject(writer, INFINITE);
    DWORD writerStatus = 1;
    GetExitCodeThread(writer, &writerStatus);
    CloseHandle(writer);
    EXPECT_EQ(writerStatus, 0u);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(Content(out) == expected) << "the output differs from the converted pipe input";
}

TEST(WindowsInPlace, AReplacedFileKeepsItsAttributesAndAccess) {
    // Nobody holds the file, so a new one takes its place: with the attributes and the
    // access list of the old one, which the program gives it itself (Wine's ReplaceFileW
    // keeps neither).
    TempDir dir;
    fs::path folder = fs::path(dir.path), file = folder / "file";
    WriteWithSecurity(file, Mixed, "D:P(A;;FA;;;" + CallerSid() + ")");
    const DWORD attributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), attributes));
    const std::string access = SecurityOf(file, DACL_SECURITY_INFORMATION);
    const uint64_t number = FileNumber(file);
    Finished result = RunMordrin(Quoted(file) + L" " + Quoted(file) + L" lf");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(Content(file), AsLf);
    EXPECT_NE(FileNumber(file), number) << "the file was not replaced";
    EXPECT_EQ(GetFileAttributesW(file.c_str()) & attributes, attributes);
    EXPECT_EQ(SecurityOf(file, DACL_SECURITY_INFORMATION), access);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"file"});
}

TEST(WindowsInPlace, AJunctionThatAnotherUserMadeOrMayChangeIsNotFollowed) {
    // Ordinary users can make junctions in their own folders. One that the caller made,
    // in a folder only the caller may change, is followed; one that another user made,
    // or could put in its place, could lead the run to a file of that user's choosing,
    // and is refused.
    TempDir dir;
    fs::path folder = fs::path(dir.path), real = folder / "real", junction = folder / "junction";
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(junction.c_str(), nullptr));
    if (!MakeJunction(junction, real)) GTEST_SKIP() << "this system cannot make junctions (Wine cannot)";
    fs::path through = junction / "file";
    Put(real / "file", Mixed);
    Finished own = RunMordrin(Quoted(through) + L" " + Quoted(through) + L" lf");
    EXPECT_EQ(own.status, 0);
    EXPECT_EQ(Content(real / "file"), AsLf);

    // The caller's own junction, in a folder that lets everyone add entries: anyone could
    // have put it there in place of another.
    fs::path open = folder / "open", openJunction = open / "junction";
    PSECURITY_DESCRIPTOR security = nullptr;
    const std::string everyoneAdds = "D:P(A;OICI;FA;;;" + CallerSid() + ")(A;;0x2;;;WD)";
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(everyoneAdds.c_str(), SDDL_REVISION_1, &security,
                                                                     nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    ASSERT_TRUE(CreateDirectoryW(open.c_str(), &attributes));
    LocalFree(security);
    ASSERT_TRUE(CreateDirectoryW(openJunction.c_str(), nullptr));
    ASSERT_TRUE(MakeJunction(openJunction, real));
    Put(real / "file", Mixed);
    fs::path throughOpen = openJunction / "file";
    Finished opened = RunMordrin(Quoted(throughOpen) + L" " + Quoted(throughOpen) + L" lf");
    EXPECT_EQ(opened.status, 1);
    EXPECT_EQ(opened.out, OpenWriteFailed);
    EXPECT_NE(opened.err.find("on its way could be changed by "), std::string::npos) << opened.err;
    EXPECT_NE(opened.err.find("whom its folder lets add, remove or rename entries there"), std::string::npos)
        << opened.err;
    EXPECT_EQ(Content(real / "file"), Mixed);

    // The Guests group stands for another user.
    if (!SetOwner(junction, "S-1-5-32-546")) {
        GTEST_SKIP() << "another owner cannot be set here: it takes the restore privilege";
    }
    Put(real / "file", Mixed);
    Finished refused = RunMordrin(Quoted(through) + L" " + Quoted(through) + L" lf");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, OpenWriteFailed);
    EXPECT_NE(refused.err.find("on its way was made by "), std::string::npos) << refused.err;
    EXPECT_EQ(Content(real / "file"), Mixed);
    EXPECT_EQ(Names(real), std::vector<std::string>{"file"});
}

TEST(WindowsInPlace, AFileAnotherProgramHasOpenForWritingIsNeverConvertedUnderIt) {
    // A program that keeps a log open for writing, at its end, whatever it shares: the
    // run is refused before anything is made, and the line the program writes after the
    // run follows the old content, with no gap of zero bytes where a shorter file had
    // taken its place. A file that needs no change is left as it is.
    struct WriterCase {
        const char* what;
        DWORD share;
        std::wstring out;  // the output's spelling of the file, in its folder
        std::string content = Mixed;
    };
    const WriterCase cases[] = {
        {"sharing everything, the same path", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, L"log"},
        {"sharing everything, another spelling", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, L".\\LOG"},
        {"not sharing deletion", FILE_SHARE_READ | FILE_SHARE_WRITE, L"log"},
        {"a file that needs no change", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, L"log", AsLf},
    };
    const std::string line = "a line written after the run\r\n";
    for (const WriterCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        fs::path folder = fs::path(dir.path), log = folder / "log";
        Put(log, row.content);
        HANDLE writer = CreateFileW(log.c_str(), GENERIC_WRITE, row.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        ASSERT_NE(SetFilePointer(writer, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
        Finished result = RunMordrin(L"log " + row.out + L" lf", folder);
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(writer, line.data(), static_cast<DWORD>(line.size()), &written, nullptr));
        CloseHandle(writer);
        bool unchanged = row.content == AsLf;
        EXPECT_EQ(result.status, unchanged ? 0 : 1);
        EXPECT_EQ(result.out, unchanged ? "" : OpenWriteFailed);
        EXPECT_EQ(result.err, unchanged ? "" : Explanation(Utf8Of(row.out), HeldOpen));
        std::string content = Content(log);
        EXPECT_EQ(content, row.content + line);
        EXPECT_EQ(content.find('\0'), std::string::npos);
        EXPECT_EQ(Names(folder), std::vector<std::string>{"log"});
    }
}

TEST(WindowsInPlace, ABackupBesideAFileOrTheBackupItselfIsRefusedUntilItIsPutBack) {
    // A backup left by a rewrite that was cut short holds the file's old content; the
    // file may be empty or cut off. Whichever way the file or its backup is read, the run
    // is refused and says why, until the user has put the backup back as the manual says.
    TempDir dir;
    fs::path folder = fs::path(dir.path), file = folder / "file", backup = folder / ".file.mordrin-backup";
    const std::string cutOff = "one\r\ntw";
    Put(file, cutOff);
    Put(backup, Mixed);
    const std::string beside = "a backup of a conversion that was cut short lies beside it, .file.mordrin-backup "
                               "(owned by ";
    const std::string itself = "it is the backup of a conversion that was cut short, which holds a file's old content";
    struct BackupCase {
        const char* what;
        fs::path in, out;
        const std::string& reason;
    };
    const BackupCase cases[] = {
        {"the file, to another file", file, folder / "out", beside},
        {"the file, in place", file, file, beside},
        {"the backup, to another file", backup, folder / "out", itself},
        {"the backup, in place", backup, backup, itself},
        {"the backup in other letters, in place", folder / ".FILE.Mordrin-Backup", folder / ".FILE.Mordrin-Backup", itself},
    };
    for (const BackupCase& row : cases) {
        SCOPED_TRACE(row.what);
        Finished result = RunMordrin(Quoted(row.in) + L" " + Quoted(row.out) + L" lf");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.err.rfind("mordrin: " + Utf8Of(row.in.wstring()) + ": " + row.reason, 0), 0u) << result.err;
        EXPECT_NE(result.err.find("\"After a crash or a kill\" in README.txt, beside mordrin.exe"), std::string::npos) << result.err;
        EXPECT_EQ(Content(file), cutOff);
        EXPECT_EQ(Content(backup), Mixed);
        EXPECT_EQ(Names(folder), (std::vector<std::string>{".file.mordrin-backup", "file"}));
    }
    // Put back as the manual says, the file converts again.
    Finished restored = RunProcess(nullptr, L"cmd /c copy /b /y .file.mordrin-backup file && del .file.mordrin-backup",
                                   folder.c_str());
    EXPECT_EQ(restored.status, 0) << restored.out;
    EXPECT_EQ(Content(file), Mixed);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"file"});
    EXPECT_EQ(RunMordrin(Quoted(file) + L" " + Quoted(file) + L" lf").status, 0);
    EXPECT_EQ(Content(file), AsLf);
    // A folder at the backup's name is no backup.
    ASSERT_TRUE(CreateDirectoryW(backup.c_str(), nullptr));
    Put(file, Mixed);
    Finished besideFolder = RunMordrin(Quoted(file) + L" " + Quoted(file) + L" crlf");
    EXPECT_EQ(besideFolder.status, 0);
    EXPECT_EQ(besideFolder.err, "");
    EXPECT_EQ(Content(file), AsCrLf);
}

TEST(WindowsInPlace, ADeviceOrAPipeIsNeverConvertedInPlaceNorEvenOpened) {
    // Read whole and written back, a device or a pipe would be another one by then. A
    // pipe's one place for a client stays free: the run did not even connect to it.
    const std::string reason = "it is a device or a pipe, and only a regular file is converted in place";
    std::wstring pipeName = L"\\\\.\\pipe\\mordrin-in-place-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                   nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    for (const std::wstring& device : {std::wstring(L"NUL"), pipeName}) {
        SCOPED_TRACE(Utf8Of(device));
        Finished result = RunMordrin(Quoted(device) + L" " + Quoted(device) + L" lf");
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.err, Explanation(Utf8Of(device), reason));
    }
    HANDLE client = CreateFileW(pipeName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(client, INVALID_HANDLE_VALUE) << "the pipe's place was taken: " << GetLastError();
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
    CloseHandle(pipe);
}
