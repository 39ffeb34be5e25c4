// End-to-end tests of converting a file in place: the built program run as root and as
// another user, on files with all a file can have, against other programs and users that
// act on the same file and folder meanwhile, and stopped or killed at any moment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <random>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "helpers.h"
#include "posix/metadata.h"
#include "posix/run_program.h"

using namespace std::string_literals;

namespace {

const std::string Mixed = "one\r\ntwo\nthree\rfour";
const std::string AsLf = "one\ntwo\nthree\nfour";
const std::string AsCrLf = "one\r\ntwo\r\nthree\r\nfour";

// Whether the file system under folder makes files without a name, so that not even a
// killed run leaves one behind.
bool HasUnnamedFiles(const std::string& folder) {
    int handle = open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (handle < 0) return false;
    close(handle);
    return true;
}

// The capability to open raw sockets, permitted and effective, as the system stores it
// in security.capability (revision 2).
std::string RawSocketCapability() {
    const uint32_t words[5] = {0x02000001, 1u << 13, 0, 0, 0};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

uid_t DaemonId() {
    uid_t user = 0;
    gid_t group = 0;
    UserIds("daemon", user, group);
    return user;
}

// Another program running beside the test, ended with the test however it ends; a pid
// of 0 once it has ended by itself.
struct OtherProgram {
    pid_t pid;
    ~OtherProgram() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// A folder with a file of root's that nobody may read, beside nobody's folder home: what
// another user would like root to overwrite.
const std::string Secret = "root's own\r\nfile\r\n";

void MakeSecretBesideHome(const TempDir& dir) {
    std::filesystem::create_directory(dir / "secret");
    chmod((dir / "secret").c_str(), 0700);
    WriteFile(dir / "secret/file", Secret);
    chmod((dir / "secret/file").c_str(), 0600);
    std::filesystem::create_directory(dir / "home");
    lchown((dir / "home").c_str(), NobodyId(), GroupOf("nobody"));
}

// The names in a folder that the program may have left there.
std::vector<std::string> LeftBy(const std::string& folder, const std::string& except) {
    std::vector<std::string> left;
    for (const std::string& name : Listing(folder))
        if (name != except) left.push_back(name);
    return left;
}

}  // namespace

TEST(InPlace, TheFileIsConvertedWhicheverPathLeadsToIt) {
    TempDir dir;
    // Only the caller may change the links.
    chmod(dir.path.c_str(), 0755);
    std::filesystem::create_directory(dir / "sub");
    std::string file = dir / "sub/file";
    symlink("sub/file", (dir / "link").c_str());
    symlink(file.c_str(), (dir / "absolute").c_str());
    const std::vector<std::string> cases[] = {
        {file, file},
        {file, dir / "sub/../sub/./file"},
        {dir / "link", dir / "link"},
        {file, dir / "link"},
        {dir / "absolute", dir / "absolute"},
        {dir / "link", dir / "absolute"},
    };
    for (const auto& paths : cases) {
        SCOPED_TRACE(testing::PrintToString(paths));
        WriteFile(file, Mixed);
        chmod(file.c_str(), 0640);
        RunResult result = RunMordrin({paths[0], paths[1], "crlf"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFile(file), "one\r\ntwo\r\nthree\r\nfour");
        struct stat status;
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0640u);
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
        EXPECT_EQ(Listing(dir / "sub"), std::vector<std::string>{"file"});
    }
}

TEST(InPlace, AChainOfLinksIsFollowedExactlyAsFarAsTheSystemFollowsOne) {
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    // link1 leads to the file, each further link to the one before it.
    for (int length = 1; length <= 41; ++length) {
        std::string target = length == 1 ? "file" : "link" + std::to_string(length - 1);
        ASSERT_EQ(symlink(target.c_str(), (dir / ("link" + std::to_string(length))).c_str()), 0);
    }
    std::vector<bool> followedBySystem;
    for (int length : {40, 41}) {
        SCOPED_TRACE(length);
        std::string path = dir / ("link" + std::to_string(length));
        WriteFile(dir / "file", Mixed);
        int handle = open(path.c_str(), O_RDONLY);
        followedBySystem.push_back(handle >= 0);
        if (handle >= 0) close(handle);
        RunResult result = RunMordrin({path, path, "lf"});
        EXPECT_EQ(result.status, followedBySystem.back() ? 0 : 1) << result.err;
        EXPECT_EQ(ReadFile(dir / "file"), followedBySystem.back() ? AsLf : Mixed);
    }
    // The chains end on either side of the system's limit.
    EXPECT_EQ(followedBySystem, (std::vector<bool>{true, false}));
}

TEST(InPlace, AUtf16FileIsConvertedInItsOwnUnits) {
    TempDir dir;
    // "a" CR LF "b" LF, little-endian, with its mark.
    WriteFile(dir / "utf16", "\xFF\xFE" "a\0\r\0\n\0b\0\n\0"s);
    RunResult result = RunMordrin({dir / "utf16", dir / "utf16", "crlf"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(ReadFile(dir / "utf16"), "\xFF\xFE" "a\0\r\0\n\0b\0\r\0\n\0"s);
}

TEST(InPlace, AnotherHardLinkKeepsTheOldContentWhicheverPathLeadsToTheFile) {
    // The file by its other name, or through a symbolic link: either way it is the
    // input's file, replaced under the name given, and the other name keeps the old content.
    for (bool throughLink : {false, true}) {
        SCOPED_TRACE(throughLink ? "through a link" : "by another name");
        TempDir dir;
        chmod(dir.path.c_str(), 0755);
        WriteFile(dir / "file", Mixed);
        ASSERT_EQ(link((dir / "file").c_str(), (dir / "other").c_str()), 0);
        ASSERT_EQ(symlink("file", (dir / "link").c_str()), 0);
        RunResult result = throughLink ? RunMordrin({dir / "file", dir / "link", "lf"})
                                       : RunMordrin({dir / "other", dir / "file", "lf"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(ReadFile(dir / "file"), AsLf);
        EXPECT_EQ(ReadFile(dir / "other"), Mixed);
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    }
}

TEST(InPlace, AFileTheUserMayNotReplaceStaysAsItWas) {
    TempDir dir;
    RunOptions nobody;
    nobody.asNobody = CanBecomeNobody();
    // A read-only file in a folder anyone may write: root's, and the user's own, which
    // the user could replace through the folder but asked not to be written.
    std::vector<std::string> files = {dir / "readonly"};
    WriteFile(dir / "readonly", Mixed);
    chmod((dir / "readonly").c_str(), 0444);
    if (nobody.asNobody) {
        files.push_back(dir / "own-readonly");
        WriteFile(files.back(), Mixed);
        chmod(files.back().c_str(), 0444);
        chown(files.back().c_str(), NobodyId(), GroupOf("nobody"));
    }
    // A writable file in a folder where no new file can be made.
    std::filesystem::create_directory(dir / "locked");
    files.push_back(dir / "locked/writable");
    WriteFile(files.back(), Mixed);
    chmod(files.back().c_str(), 0666);
    chmod((dir / "locked").c_str(), 0555);
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        RunResult result = RunMordrin({file, file, "lf"}, nobody);
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(ReadFile(file), Mixed);
    }
    EXPECT_EQ(LeftBy(dir.path, "locked").size(), files.size() - 1);
    EXPECT_EQ(Listing(dir / "locked"), std::vector<std::string>{"writable"});
}

TEST(InPlace, AnAppendOnlyOrImmutableFileIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "setting the append-only and immutable flags needs root";
    for (int flag : {FS_APPEND_FL, FS_IMMUTABLE_FL}) {
        SCOPED_TRACE(flag);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, Mixed);
        if (!AddFlags(file, flag)) GTEST_SKIP() << "the temporary folder's file system has no such flags";
        // Taken off again whatever happens, or the folder could not be removed.
        struct Unflag {
            std::string path;
            ~Unflag() { system(("chattr -ai '" + path + "' 2>/dev/null").c_str()); }
        } unflag{file};
        FileMetadata before = MetadataOf(file);
        RunResult result = RunMordrin({file, file, "lf"});
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(ReadFile(file), Mixed);
        EXPECT_EQ(MetadataOf(file), before);
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    }
}

TEST(InPlace, AFailedWriteLeavesTheOriginalAndNoTemporaryFile) {
    TempDir dir;
    std::string content = std::string(5000, 'a') + "\n";
    WriteFile(dir / "file", content);
    RunOptions limited;
    limited.fileSizeLimit = 2048;
    RunResult result = RunMordrin({dir / "file", dir / "file", "crlf"}, limited);
    EXPECT_EQ(result.out, WriteFailed);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(dir / "file"), content);
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
}

TEST(InPlace, StoppedAtAnyMomentTheFileHoldsTheOldOrTheNewContent) {
    TempDir dir;
    std::string file = dir / "file";
    std::string original, converted;
    for (int line = 0; original.size() < (16 << 20); ++line) {
        original += "line " + std::to_string(line) + " of a large file\r\n";
        converted += "line " + std::to_string(line) + " of a large file\n";
    }
    // The stops are spread over the length of an undisturbed run, and a little past it.
    WriteFile(file, original);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunMordrin({file, file, "lf"}).status, 0);
    auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    // Where the new file has no name until it takes the old one's place, not even a
    // killed run leaves it behind.
    bool unnamed = HasUnnamedFiles(dir.path);
    std::mt19937 random(1211);
    for (int signalNumber : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM, SIGKILL}) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            WriteFile(file, original);
            RunOptions stopped;
            stopped.stopSignal = signalNumber;
            stopped.stopAfter = std::chrono::microseconds(random() % (length.count() * 6 / 5 + 1));
            SCOPED_TRACE(testing::Message() << "signal " << signalNumber << " after " << stopped.stopAfter.count() << " us");
            RunResult result = RunMordrin({file, file, "lf"}, stopped);
            EXPECT_TRUE(result.status == 0 || result.status == 128 + signalNumber) << result.status;
            std::string now = ReadFile(file);
            EXPECT_TRUE(now == original || now == converted) << "the file holds " << now.size() << " bytes";
            if (signalNumber != SIGKILL || unnamed) {
                EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
            }
            for (const std::string& name : LeftBy(dir.path, "file")) std::filesystem::remove(dir / name);
        }
    }
}

TEST(InPlace, EverythingTheFileHadBesidesItsContentIsKept) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file another owner and trusted attributes needs root";
    // Another owner and group, or only another group than a new file of root's gets.
    for (uid_t owner : {DaemonId(), static_cast<uid_t>(0)}) {
        SCOPED_TRACE(owner);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, Mixed);
        ASSERT_EQ(chown(file.c_str(), owner, GroupOf("daemon")), 0);
        ASSERT_EQ(chmod(file.c_str(), 02664), 0);
        if (!SetAttribute(file, "user.origin", "scanner 7"))
            GTEST_SKIP() << "the temporary folder's file system has no extended attributes";
        ASSERT_TRUE(SetAttribute(file, "system.posix_acl_access", AclGrantingReadWrite(NobodyId(), 02664)));
        bool trusted = SetAttribute(file, "trusted.origin", "scanner 8");
        if (!trusted && errno == EPERM)
            GTEST_SKIP() << "trusted attributes need the capability CAP_SYS_ADMIN, which root lacks here, as in a container";
        ASSERT_TRUE(trusted);
        ASSERT_TRUE(SetAttribute(file, "security.capability", RawSocketCapability()));
        ASSERT_TRUE(AddFlags(file, FS_NODUMP_FL));
        FileMetadata before = MetadataOf(file);
        for (const char* name : {"user.origin", "system.posix_acl_access", "trusted.origin", "security.capability"})
            ASSERT_TRUE(before.attributes.count(name)) << name;
        ASSERT_EQ(before.mode, 02664u);

        RunResult result = RunMordrin({file, file, "lf"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFile(file), AsLf);
        EXPECT_EQ(MetadataOf(file), before);
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    }
}

TEST(InPlace, TheProjectIdAndExtentSizeHintAreKept) {
    if (geteuid() != 0) GTEST_SKIP() << "setting a project id needs root";
    TempDir dir;
    std::string file = dir / "file";
    WriteFile(file, "");
    // Set on the empty file: XFS takes an extent size hint only before the first block.
    if (!SetProjectAndExtentSize(file, 42, 1 << 20))
        GTEST_SKIP() << "the temporary folder's file system has no project ids and extent size hints (XFS has)";
    int handle = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(write(handle, Mixed.data(), Mixed.size()), static_cast<ssize_t>(Mixed.size()));
    close(handle);
    FileMetadata before = MetadataOf(file);
    ASSERT_EQ(before.projectId, 42u);
    RunResult result = RunMordrin({file, file, "crlf"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(ReadFile(file), AsCrLf);
    EXPECT_EQ(MetadataOf(file), before);
}

TEST(InPlace, AFolderDefaultAccessListGivesTheFileNoNewRight) {
    // A file made before its folder had a default list, which a new file would inherit.
    for (bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "nobody's file" : "root's file");
        if (asNobody && !CanBecomeNobody()) GTEST_SKIP() << "acting as the user nobody needs root";
        TempDir dir;
        std::string folder = dir / "shared", file = folder + "/file";
        std::filesystem::create_directory(folder);
        WriteFile(file, Mixed);
        chmod(file.c_str(), 0660);
        if (asNobody) {
            chown(folder.c_str(), NobodyId(), GroupOf("nobody"));
            chown(file.c_str(), NobodyId(), GroupOf("nobody"));
        }
        if (!SetAttribute(folder, "system.posix_acl_default", AclGrantingReadWrite(DaemonId(), 0770)))
            GTEST_SKIP() << "the temporary folder's file system has no access control lists";
        FileMetadata before = MetadataOf(file);
        ASSERT_EQ(before.attributes.count("system.posix_acl_access"), 0u);
        ino_t inode = InodeOf(file);
        RunOptions options;
        options.asNobody = asNobody;
        RunResult result = RunMordrin({file, file, "lf"}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(ReadFile(file), AsLf);
        EXPECT_EQ(MetadataOf(file), before);
        // Replaced: the new file was given exactly what the old one had.
        EXPECT_NE(InodeOf(file), inode);
    }
}

TEST(InPlace, AUserWhoMayWriteButNotReplaceTheFileHasItRewrittenWithEverythingKept) {
    REQUIRE_NOBODY();
    struct RewriteCase {
        const char* what;
        std::string folder;
        mode_t folderMode;
        uid_t owner;
        mode_t mode;
        bool aclForNobody;
    };
    uid_t daemonUser;
    gid_t daemonGroup;
    ASSERT_TRUE(UserIds("daemon", daemonUser, daemonGroup));
    const RewriteCase cases[] = {
        {"root's file that anyone may write", "open", 0777, 0, 0666, false},
        {"root's file that nobody may write through an access control list", "open", 0777, 0, 0644, true},
        {"another user's file in a sticky folder", "sticky", 01777, daemonUser, 0666, false},
    };
    RunOptions nobody;
    nobody.asNobody = true;
    for (const RewriteCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string folder = dir / row.folder, file = folder + "/file";
        std::filesystem::create_directory(folder);
        chmod(folder.c_str(), row.folderMode);
        WriteFile(file, Mixed);
        ASSERT_EQ(chown(file.c_str(), row.owner, 0), 0);
        chmod(file.c_str(), row.mode);
        if (row.aclForNobody && !SetAttribute(file, "system.posix_acl_access", AclGrantingReadWrite(NobodyId(), row.mode)))
            GTEST_SKIP() << "the temporary folder's file system has no access control lists";
        FileMetadata before = MetadataOf(file);
        ino_t inode = InodeOf(file);

        RunResult result = RunMordrin({file, file, "crlf"}, nobody);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFile(file), "one\r\ntwo\r\nthree\r\nfour");
        EXPECT_EQ(MetadataOf(file), before);
        EXPECT_EQ(InodeOf(file), inode);
        EXPECT_EQ(Listing(folder), std::vector<std::string>{"file"});
    }
}

TEST(InPlace, AHardLinkedFileThatCannotBeReplacedWithEverythingIsRefused) {
    REQUIRE_NOBODY();
    TempDir dir;
    WriteFile(dir / "file", Mixed);
    chmod((dir / "file").c_str(), 0666);
    ASSERT_EQ(link((dir / "file").c_str(), (dir / "other").c_str()), 0);
    RunOptions nobody;
    nobody.asNobody = true;
    RunResult result = RunMordrin({dir / "file", dir / "file", "lf"}, nobody);
    EXPECT_EQ(result.out, OpenWriteFailed);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(dir / "file"), Mixed);
    EXPECT_EQ(ReadFile(dir / "other"), Mixed);
    EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"file", "other"}));
}

TEST(InPlace, ARewriteThatWouldTakeAPrivilegeFromTheFileIsRefused) {
    REQUIRE_NOBODY();
    // A write by another user takes the file's capabilities, and its set-group-ID bit
    // when that user is in its group.
    struct PrivilegeCase {
        const char* what;
        mode_t mode;
        bool capability;
    };
    const PrivilegeCase cases[] = {{"a capability", 0666, true}, {"the set-group-ID bit", 02676, false}};
    for (const PrivilegeCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, Mixed);
        ASSERT_EQ(chown(file.c_str(), 0, GroupOf("daemon")), 0);
        ASSERT_EQ(chmod(file.c_str(), row.mode), 0);
        if (row.capability && !SetAttribute(file, "security.capability", RawSocketCapability()))
            GTEST_SKIP() << "the temporary folder's file system has no capabilities";
        FileMetadata before = MetadataOf(file);
        RunOptions member;
        member.asNobody = true;
        member.nobodysGroups = {GroupOf("daemon")};
        RunResult result = RunMordrin({file, file, "crlf"}, member);
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(ReadFile(file), Mixed);
        EXPECT_EQ(MetadataOf(file), before);
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    }
}

TEST(InPlace, ASetGroupIdBitTheUserMayNotGiveIsNeverDropped) {
    REQUIRE_NOBODY();
    // nobody's own file, of a group nobody is not in, in a folder whose new files get
    // that group: nobody may not set the bit on a new file, and the system drops it
    // without a word.
    TempDir dir;
    std::string folder = dir / "shared", file = folder + "/file";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(chown(folder.c_str(), NobodyId(), GroupOf("daemon")), 0);
    ASSERT_EQ(chmod(folder.c_str(), 02777), 0);
    WriteFile(file, Mixed);
    ASSERT_EQ(chown(file.c_str(), NobodyId(), GroupOf("daemon")), 0);
    ASSERT_EQ(chmod(file.c_str(), 02664), 0);
    FileMetadata before = MetadataOf(file);
    RunOptions nobody;
    nobody.asNobody = true;
    RunResult result = RunMordrin({file, file, "lf"}, nobody);
    EXPECT_EQ(result.out, OpenWriteFailed);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(ReadFile(file), Mixed);
    EXPECT_EQ(MetadataOf(file), before);
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"file"});
}

TEST(InPlace, InAStickyFolderOnlyThoseTheFolderLetsReplaceDoSo) {
    REQUIRE_NOBODY();
    // Daemon's file in a sticky folder of nobody's or root's, with another hard link
    // ("other") or without.
    auto daemonsFile = [](const TempDir& dir, bool nobodysFolder, bool otherLink) {
        std::string folder = dir / "sticky", file = folder + "/file";
        std::filesystem::create_directory(folder);
        if (nobodysFolder) {
            EXPECT_EQ(chown(folder.c_str(), NobodyId(), GroupOf("nobody")), 0);
        }
        EXPECT_EQ(chmod(folder.c_str(), 01777), 0);
        WriteFile(file, Mixed);
        EXPECT_EQ(chown(file.c_str(), DaemonId(), GroupOf("daemon")), 0);
        if (otherLink) {
            EXPECT_EQ(link(file.c_str(), (folder + "/other").c_str()), 0);
        }
        return file;
    };
    {
        SCOPED_TRACE("root, in another user's sticky folder, replaces a file with another hard link");
        TempDir dir;
        std::string folder = dir / "sticky", file = daemonsFile(dir, true, true);
        RunResult result = RunMordrin({file, file, "lf"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(ReadFile(file), AsLf);
        EXPECT_EQ(ReadFile(folder + "/other"), Mixed);
    }
    {
        // A user who may give a new file the old one's owner (CAP_CHOWN) and write any file
        // (CAP_DAC_OVERRIDE), but not replace another user's file in a sticky folder
        // (CAP_FOWNER): the file is rewritten where it stands.
        SCOPED_TRACE("a user with CAP_CHOWN in root's sticky folder rewrites another user's file");
        TempDir dir;
        std::string folder = dir / "sticky", file = daemonsFile(dir, false, false);
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        ino_t inode = InodeOf(file);
        RunOptions privileged;
        privileged.asNobody = true;
        privileged.nobodysCapabilities = {CAP_CHOWN, CAP_DAC_OVERRIDE};
        privileged.umask = 077;
        RunResult result = RunMordrin({file, file, "lf"}, privileged);
        if (result.status == 126) GTEST_SKIP() << "capabilities cannot be kept here: " << result.err;
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(ReadFile(file), AsLf);
        EXPECT_EQ(InodeOf(file), inode);
        EXPECT_EQ(Listing(folder), std::vector<std::string>{"file"});
    }
    {
        // The folder's owner may replace any file in it, and with CAP_FOWNER give the new file
        // another user's mode; a rewrite would be refused for the other link.
        SCOPED_TRACE("a user with CAP_CHOWN and CAP_FOWNER in their own sticky folder replaces a file with another hard link");
        TempDir dir;
        std::string folder = dir / "sticky", file = daemonsFile(dir, true, true);
        RunOptions privileged;
        privileged.asNobody = true;
        privileged.nobodysCapabilities = {CAP_CHOWN, CAP_DAC_OVERRIDE, CAP_FOWNER};
        RunResult result = RunMordrin({file, file, "lf"}, privileged);
        if (result.status == 126) GTEST_SKIP() << "capabilities cannot be kept here: " << result.err;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadFile(file), AsLf);
        EXPECT_EQ(ReadFile(folder + "/other"), Mixed);
    }
}

TEST(InPlace, KilledAtAnyMomentOfARewriteTheFileOrItsBackupHoldsTheOldContentUntilTheUserDecides) {
    REQUIRE_NOBODY();
    TempDir dir;
    std::string file = dir / "file";
    std::string original, converted;
    for (int line = 0; original.size() < (50 << 20); ++line) {
        original += "line " + std::to_string(line) + " of a large file\n";
        converted += "line " + std::to_string(line) + " of a large file\r\n";
    }
    RunOptions nobody;
    nobody.asNobody = true;
    auto prepare = [&] {
        WriteFile(file, original);
        chmod(file.c_str(), 0666);  // root's, so that nobody may write it but not give it away
    };
    prepare();
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(RunMordrin({file, file, "crlf"}, nobody).status, 0);
    auto length = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(ReadFile(file), converted);
    bool unnamed = HasUnnamedFiles(dir.path);
    std::mt19937 random(1412);
    int backedUp = 0;
    for (int attempt = 0; attempt < 8; ++attempt) {
        prepare();
        RunOptions killed = nobody;
        killed.stopSignal = SIGKILL;
        killed.stopAfter = std::chrono::microseconds(random() % (length.count() * 6 / 5 + 1));
        SCOPED_TRACE(testing::Message() << "killed after " << killed.stopAfter.count() << " us");
        RunResult result = RunMordrin({file, file, "crlf"}, killed);
        EXPECT_TRUE(result.status == 0 || result.status == 128 + SIGKILL) << result.status;
        std::string now = ReadFile(file);
        std::string backup;
        for (const std::string& name : LeftBy(dir.path, "file")) {
            if (name == ".file.mordrin-backup") backup = name;
            // Only a file system without unnamed files may leave a new file with a name.
            else EXPECT_FALSE(unnamed) << name;
            if (name.rfind(".mordrin-", 0) == 0) std::filesystem::remove(dir / name);
        }
        if (backup.empty()) {
            EXPECT_TRUE(now == original || now == converted) << "the file is damaged and no backup holds it";
            continue;
        }
        EXPECT_EQ(ReadFile(dir / backup), original);
        ++backedUp;
        // The same command again leaves both alone until the user has decided.
        RunResult again = RunMordrin({file, file, "crlf"}, nobody);
        EXPECT_EQ(again.out, OpenWriteFailed);
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(ReadFile(file), now);
        EXPECT_EQ(ReadFile(dir / backup), original);
        // The way back the manual page gives keeps the file's owner and mode.
        std::string restore = "cd '" + dir.path + "' && cat " + backup + " > file && rm " + backup;
        ASSERT_EQ(system(restore.c_str()), 0);
        EXPECT_EQ(ReadFile(file), original);
        struct stat status;
        ASSERT_EQ(stat(file.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 0u);
        EXPECT_EQ(status.st_mode & 07777, 0666u);
    }
    std::cout << backedUp << " of 8 kills left a backup\n";
}

TEST(InPlace, ALinkIsFollowedOnlyWhereNobodyButRootTheCallerOrTheFilesOwnerCanChangeIt) {
    REQUIRE_NOBODY();
    // Root's file, nobody's own, and daemon's that anyone may write, in a sticky folder;
    // links to them from folders that nobody, everyone or only root may change.
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    MakeSecretBesideHome(dir);
    const std::string secret = dir / "secret/file", own = dir / "home/file", shared = dir / "shared/file";
    auto folder = [&](const std::string& name, uid_t owner, mode_t mode) {
        std::filesystem::create_directory(dir / name);
        chown((dir / name).c_str(), owner, 0);
        chmod((dir / name).c_str(), mode);
    };
    folder("open", 0, 0777);
    folder("group", 0, 0775);
    folder("sticky", 0, 01777);
    folder("shared", 0, 01777);
    folder("home/sub", 0, 0755);
    auto makeLink = [&](const std::string& target, const std::string& name, uid_t owner) {
        ASSERT_EQ(symlink(target.c_str(), (dir / name).c_str()), 0) << name;
        lchown((dir / name).c_str(), owner, 0);
    };
    const uid_t nobody = NobodyId();
    makeLink("../secret/file", "home/to-secret", nobody);
    makeLink("../secret/file", "home/roots-to-secret", 0);
    makeLink("../../secret/file", "home/sub/to-secret", 0);
    makeLink("../secret/file", "open/to-secret", 0);
    makeLink("../secret/file", "group/to-secret", 0);
    makeLink(dir / "roots-to-secret", "open/to-roots-link", 0);
    makeLink("../secret/file", "sticky/nobodys-to-secret", nobody);
    makeLink("../secret/file", "sticky/roots-to-secret", 0);
    makeLink("secret/file", "roots-to-secret", 0);
    makeLink(secret, "absolute-to-secret", 0);
    makeLink("file", "home/to-own", nobody);
    makeLink("../home/file", "sticky/nobodys-to-own", nobody);
    makeLink("../shared/file", "home/to-shared", nobody);
    // Root's own link, made elsewhere and then linked hard into nobody's folder.
    ASSERT_EQ(link((dir / "absolute-to-secret").c_str(), (dir / "home/hard-to-roots-link").c_str()), 0);
    struct LinkCase {
        const char* what;
        std::string path;
        std::string file;
        bool asNobody;
        bool followed;
        std::string from = "";  // where the run starts, for a relative path
    };
    const LinkCase cases[] = {
        {"nobody's link in nobody's folder", dir / "home/to-secret", secret, false, false},
        {"root's link in nobody's folder", dir / "home/roots-to-secret", secret, false, false},
        {"root's link in root's folder inside nobody's", dir / "home/sub/to-secret", secret, false, false},
        {"root's link in a folder anyone may write", dir / "open/to-secret", secret, false, false},
        {"root's link in a folder its group may write", dir / "group/to-secret", secret, false, false},
        {"root's link in a folder anyone may write, to root's trusted link", dir / "open/to-roots-link", secret, false,
         false},
        {"root's link in root's folder inside nobody's, by a relative path", "to-secret", secret, false, false,
         dir / "home/sub"},
        {"nobody's link in root's sticky folder", dir / "sticky/nobodys-to-secret", secret, false, false},
        {"root's link hard linked into nobody's folder", dir / "home/hard-to-roots-link", secret, false, false},
        {"root's link in root's sticky folder", dir / "sticky/roots-to-secret", secret, false, true},
        {"root's link in root's folder", dir / "roots-to-secret", secret, false, true},
        {"root's link in root's folder, by a relative path", "roots-to-secret", secret, false, true, dir.path},
        {"root's absolute link", dir / "absolute-to-secret", secret, false, true},
        {"the file's owner's link, root converting", dir / "home/to-own", own, false, true},
        {"the file's owner's link in a sticky folder", dir / "sticky/nobodys-to-own", own, false, true},
        {"the file's owner's link, the owner converting", dir / "home/to-own", own, true, true},
        {"the caller's link to another user's file", dir / "home/to-shared", shared, true, true},
    };
    for (const LinkCase& row : cases) {
        SCOPED_TRACE(row.what);
        WriteFile(secret, Secret);
        WriteFile(own, Mixed);
        chown(own.c_str(), nobody, GroupOf("nobody"));
        WriteFile(shared, Mixed);
        chown(shared.c_str(), DaemonId(), GroupOf("daemon"));
        chmod(shared.c_str(), 0666);
        RunOptions options;
        options.asNobody = row.asNobody;
        options.folder = row.from;
        RunResult result = RunMordrin({row.path, row.path, "lf"}, options);
        EXPECT_EQ(result.status, row.followed ? 0 : 1);
        EXPECT_EQ(result.out, row.followed ? "" : OpenWriteFailed);
        if (!row.followed) {
            EXPECT_THAT(result.err, testing::HasSubstr("on its way could be changed by"));
        }
        const std::string& expected = row.file == secret ? (row.followed ? "root's own\nfile\n" : Secret) : AsLf;
        EXPECT_EQ(ReadFile(row.file), expected);
        EXPECT_EQ(Listing(dir / "secret"), std::vector<std::string>{"file"});
    }
    // The output's path is judged as the input's, though the input names the file itself.
    WriteFile(secret, Secret);
    RunResult result = RunMordrin({secret, dir / "home/to-secret", "lf"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, testing::HasSubstr("on its way could be changed by"));
    EXPECT_EQ(ReadFile(secret), Secret);
}

TEST(InPlace, AnotherUserSwappingNamesAndFoldersMeanwhileNeverMakesRootWriteElsewhere) {
    REQUIRE_NOBODY();
    TempDir dir;
    MakeSecretBesideHome(dir);
    ino_t secretInode = InodeOf(dir / "secret/file");
    WriteFile(dir / "home/file", Mixed);
    symlink("../secret/file", (dir / "home/link").c_str());
    symlink("secret", (dir / "folder-link").c_str());
    for (const std::string& path : {dir / "home/file", dir / "home/link", dir / "folder-link"})
        lchown(path.c_str(), NobodyId(), GroupOf("nobody"));
    // nobody exchanges the file with a link to root's file, and the folder with a link to
    // root's folder, over and over, as fast as it can.
    pid_t swapper = fork();
    if (swapper == 0) {
        if (setgid(GroupOf("nobody")) != 0 || setuid(NobodyId()) != 0) _exit(1);
        std::string file = dir / "home/file", link = dir / "home/link", home = dir / "home",
                    folderLink = dir / "folder-link";
        for (;;) {
            renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
            renameat2(AT_FDCWD, home.c_str(), AT_FDCWD, folderLink.c_str(), RENAME_EXCHANGE);
        }
    }
    OtherProgram other{swapper};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int runs = 0, converted = 0;
    while (std::chrono::steady_clock::now() < end) {
        std::string path = dir / "home/file";
        RunResult result = RunMordrin({path, path, runs++ % 2 == 0 ? "lf" : "crlf"});
        ASSERT_TRUE(result.status == 0 || result.status == 1) << result.status << " " << result.out;
        if (result.status == 0) ++converted;
    }
    EXPECT_EQ(ReadFile(dir / "secret/file"), Secret);
    EXPECT_EQ(InodeOf(dir / "secret/file"), secretInode);
    EXPECT_EQ(Listing(dir / "secret"), std::vector<std::string>{"file"});
    std::cout << runs << " runs, " << converted << " converted\n";
}

TEST(InPlace, AFileAnotherProgramHoldsOpenForWritingIsRefused) {
    // A log that a service keeps open: what it writes after the file was replaced would be
    // lost with the old one.
    TempDir dir;
    std::string file = dir / "log";
    WriteFile(file, Mixed);
    int probe = open(file.c_str(), O_RDONLY);
    bool leases = fcntl(probe, F_SETLEASE, F_RDLCK) == 0;
    fcntl(probe, F_SETLEASE, F_UNLCK);
    close(probe);
    if (!leases) GTEST_SKIP() << "the temporary folder's file system cannot tell who has a file open";
    int writer = open(file.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    RunResult result = RunMordrin({file, file, "lf"});
    EXPECT_EQ(result.out, OpenWriteFailed);
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(write(writer, "later\n", 6), 6);
    close(writer);
    EXPECT_EQ(ReadFile(file), Mixed + "later\n");
    EXPECT_EQ(RunMordrin({file, file, "lf"}).status, 0);
    EXPECT_EQ(ReadFile(file), AsLf + "later\n");
}

TEST(InPlace, LinesAnotherProgramAppendsMeanwhileAreNeverLost) {
    TempDir dir;
    std::string file = dir / "log";
    std::string content;
    for (int line = 0; content.size() < (2 << 20); ++line) content += "line " + std::to_string(line) + " of the log\r\n";
    WriteFile(file, content);
    // A writer that opens the file anew for each line, as a shell's >> does: mostly in
    // quick bursts, now and then after a pause long enough for a run to finish.
    constexpr int Appended = 1000;
    pid_t appender = fork();
    if (appender == 0) {
        for (int line = 0; line < Appended; ++line) {
            std::string text = "appended " + std::to_string(line) + ".\n";
            int handle = open(file.c_str(), O_WRONLY | O_APPEND);
            if (handle < 0 || write(handle, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(1);
            close(handle);
            usleep(line % 20 == 0 ? 40000 : 500);
        }
        _exit(0);
    }
    OtherProgram other{appender};
    int runs = 0, refused = 0, appenderStatus = -1;
    while (waitpid(appender, &appenderStatus, WNOHANG) == 0) {
        RunResult result = RunMordrin({file, file, runs++ % 2 == 0 ? "lf" : "crlf"});
        ASSERT_TRUE(result.status == 0 || result.status == 1) << result.status;
        if (result.status == 1) {
            EXPECT_TRUE(result.out == OpenWriteFailed || result.out == WriteFailed) << result.out;
            ++refused;
        }
    }
    other.pid = 0;
    ASSERT_TRUE(WIFEXITED(appenderStatus) && WEXITSTATUS(appenderStatus) == 0);
    std::string now = ReadFile(file);
    for (int line = 0; line < Appended; ++line) {
        std::string text = "appended " + std::to_string(line) + ".";
        size_t at = now.find(text);
        ASSERT_NE(at, std::string::npos) << "lost: " << text;
        EXPECT_EQ(now.find(text, at + 1), std::string::npos) << "twice: " << text;
    }
    EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"log"});
    std::cout << runs << " runs, " << refused << " refused for a change\n";
}

namespace {

// What a file is, to the last time: the same file, untouched, has all of it unchanged.
struct Untouched {
    ino_t inode;
    int64_t modified, changed;
    bool operator==(const Untouched&) const = default;
};

Untouched StateOf(const std::string& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return {status.st_ino, status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec,
            status.st_ctim.tv_sec * 1000000000LL + status.st_ctim.tv_nsec};
}

}  // namespace

TEST(InPlace, AFileThatAlreadyHasTheAskedLineEndsIsLeftAsItIs) {
    struct AsAskedCase {
        const char* what;
        std::string content;
        const char* keyword;
        bool asNobody;
    };
    const AsAskedCase cases[] = {
        {"LF", "one\ntwo\n", "lf", false},
        {"CR LF", "one\r\ntwo\r\nthree", "crlf", false},
        {"CR", "one\rtwo\r", "cr", false},
        {"no line end at all", "one line", "crlf", false},
        {"empty", "", "lf", false},
        {"UTF-16 with CR LF", "\xFF\xFE" "a\0\r\0\n\0"s, "crlf", false},
        {"a file the caller may not write", "one\ntwo\n", "lf", true},
    };
    for (const AsAskedCase& row : cases) {
        SCOPED_TRACE(row.what);
        if (row.asNobody && !CanBecomeNobody()) continue;
        TempDir dir;
        std::string file = dir / "file";
        WriteFile(file, row.content);
        chmod(file.c_str(), row.asNobody ? 0444 : 0640);
        Untouched before = StateOf(file);
        RunOptions options;
        options.asNobody = row.asNobody;
        RunResult result = RunMordrin({file, file, row.keyword}, options);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(ReadFile(file), row.content);
        EXPECT_EQ(StateOf(file), before);
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{"file"});
    }
    // To another file, the output is written all the same.
    TempDir dir;
    WriteFile(dir / "in", "one\n");
    EXPECT_EQ(RunMordrin({dir / "in", dir / "out", "lf"}).status, 0);
    EXPECT_EQ(ReadFile(dir / "out"), "one\n");
}

TEST(InPlace, AFolderThatMayBeWrittenButNotListedConverts) {
    REQUIRE_NOBODY();
    // nobody's own file in nobody's folder is replaced; root's file that nobody may write,
    // in root's folder, is rewritten with a backup beside it.
    struct UnlistedCase {
        const char* what;
        uid_t owner;
        mode_t folderMode, fileMode;
        bool replaced;
    };
    const UnlistedCase cases[] = {
        {"the caller's own folder and file", NobodyId(), 0300, 0600, true},
        {"root's folder and a file anyone may write", 0, 0333, 0666, false},
    };
    RunOptions nobody;
    nobody.asNobody = true;
    for (const UnlistedCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        std::string folder = dir / "unlisted", file = folder + "/file";
        std::filesystem::create_directory(folder);
        WriteFile(file, Mixed);
        gid_t group = row.owner == 0 ? 0 : GroupOf("nobody");
        chown(folder.c_str(), row.owner, group);
        chown(file.c_str(), row.owner, group);
        chmod(file.c_str(), row.fileMode);
        chmod(folder.c_str(), row.folderMode);
        ino_t inode = InodeOf(file);
        RunResult result = RunMordrin({file, file, "crlf"}, nobody);
        chmod(folder.c_str(), 0700);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadFile(file), AsCrLf);
        EXPECT_EQ(InodeOf(file) != inode, row.replaced);
        EXPECT_EQ(Listing(folder), std::vector<std::string>{"file"});
    }
}

TEST(InPlace, AFileWithTheLongestNameConvertsByReplacementOrByRewrite) {
    const std::string name(255, 'n');
    for (bool asNobody : {false, true}) {
        SCOPED_TRACE(asNobody ? "rewritten by another user" : "replaced by its owner");
        if (asNobody && !CanBecomeNobody()) GTEST_SKIP() << "acting as the user nobody needs root";
        TempDir dir;
        std::string file = dir / name;
        WriteFile(file, Mixed);
        chmod(file.c_str(), 0666);
        ino_t inode = InodeOf(file);
        RunOptions options;
        options.asNobody = asNobody;
        RunResult result = RunMordrin({file, file, "lf"}, options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadFile(file), AsLf);
        EXPECT_EQ(InodeOf(file) == inode, asNobody);
        EXPECT_EQ(Listing(dir.path), std::vector<std::string>{name});
    }
}

TEST(InPlace, AnAppendOnlyOrImmutableFolderCollectsNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "setting the append-only and immutable flags needs root";
    for (const char* flag : {"+a", "+i"}) {
        SCOPED_TRACE(flag);
        TempDir dir;
        std::string folder = dir / "folder", file = folder + "/file";
        std::filesystem::create_directory(folder);
        WriteFile(file, Mixed);
        if (system(("chattr " + std::string(flag) + " '" + folder + "' 2>/dev/null").c_str()) != 0)
            GTEST_SKIP() << "the temporary folder's file system has no such flags";
        RunResult result = RunMordrin({file, file, "lf"});
        system(("chattr -ai '" + folder + "'").c_str());
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, testing::HasSubstr("its folder is"));
        EXPECT_EQ(ReadFile(file), Mixed);
        EXPECT_EQ(Listing(folder), std::vector<std::string>{"file"});
    }
}

TEST(InPlace, NeitherALeaseNorAFifoOfAnotherUserHoldsARootRun) {
    REQUIRE_NOBODY();
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    std::filesystem::create_directory(dir / "home");
    chown((dir / "home").c_str(), NobodyId(), GroupOf("nobody"));
    std::string file = dir / "home/file", fifo = dir / "home/fifo";
    WriteFile(file, Mixed);
    chown(file.c_str(), NobodyId(), GroupOf("nobody"));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    chown(fifo.c_str(), NobodyId(), GroupOf("nobody"));
    // nobody holds a write lease on their own file, and lets go of it only when the
    // system takes it away, long after.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        signal(SIGIO, SIG_IGN);
        if (setgid(GroupOf("nobody")) != 0 || setuid(NobodyId()) != 0) _exit(1);
        int handle = open(file.c_str(), O_RDWR);
        char held = fcntl(handle, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) _exit(1);
        sleep(60);
        _exit(0);
    }
    OtherProgram other{holder};
    close(ready[1]);
    char held = 'n';
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    for (const std::string& path : {file, fifo}) {
        SCOPED_TRACE(path);
        if (path == file && held != 'y') continue;  // a file system without leases
        auto start = std::chrono::steady_clock::now();
        RunResult result = RunMordrin({path, path, "lf"});
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_LT(waited, std::chrono::seconds(5));
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, testing::HasSubstr(path == file ? "holds a lease" : "it is a FIFO"));
    }
    // Read once the lease is gone: the test's own read would wait for it too.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    other.pid = 0;
    EXPECT_EQ(ReadFile(file), Mixed);
    if (held != 'y') GTEST_SKIP() << "the temporary folder's file system has no leases; the FIFO was tried alone";
}

namespace {

// The file whose lease the holder below lets go of when the system asks.
int LeasedFile = -1;

}  // namespace

TEST(InPlace, AProgramThatLetsGoOfItsLeaseWhenAskedDoesNotHoldTheRun) {
    // A file server holds a write lease for its client and closes the file a moment after
    // the system tells it that another program opens it: the run waits for that.
    TempDir dir;
    std::string file = dir / "file";
    WriteFile(file, Mixed);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        signal(SIGIO, [](int) {
            const struct timespec moment {0, 200'000'000};
            nanosleep(&moment, nullptr);
            close(LeasedFile);
        });
        LeasedFile = open(file.c_str(), O_RDWR);
        char held = fcntl(LeasedFile, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) _exit(1);
        for (;;) pause();
    }
    OtherProgram other{holder};
    close(ready[1]);
    char held = 'n';
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    if (held != 'y') GTEST_SKIP() << "the temporary folder's file system has no leases";
    RunResult result = RunMordrin({file, file, "lf"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(file), AsLf);
}

TEST(InPlace, WhatIsNoBackupDoesNotHoldTheRun) {
    // A file whose name only ends as a backup's does; a FIFO, a folder or a link at the
    // name a backup of the file would take, which no rewrite left there.
    struct NoBackupCase {
        const char* what;
        std::string name;
        std::string beside;  // what lies at the backup's name: "", "fifo", "folder" or "link"
    };
    const NoBackupCase cases[] = {
        {"a name that ends as a backup's, without the dot", "notes.mordrin-backup", ""},
        {"a FIFO at the backup's name", "file", "fifo"},
        {"a folder at the backup's name", "file", "folder"},
        {"a link at the backup's name", "file", "link"},
    };
    for (const NoBackupCase& row : cases) {
        SCOPED_TRACE(row.what);
        TempDir dir;
        WriteFile(dir / row.name, Mixed);
        std::string backup = dir / ("." + row.name + ".mordrin-backup");
        bool made = row.beside.empty() || (row.beside == "fifo" && mkfifo(backup.c_str(), 0600) == 0) ||
                    (row.beside == "folder" && std::filesystem::create_directory(backup)) ||
                    (row.beside == "link" && symlink(row.name.c_str(), backup.c_str()) == 0);
        ASSERT_TRUE(made);
        RunResult result = RunMordrin({dir / row.name, dir / row.name, "lf"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadFile(dir / row.name), AsLf);
        EXPECT_EQ(Listing(dir.path).size(), row.beside.empty() ? 1u : 2u);
    }
}

TEST(InPlace, EveryRefusalSaysWhyAfterTheLineThatScriptsRead) {
    // The line on standard output stays the same for every refusal; standard error names
    // the file and the reason.
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    struct RefusalCase {
        const char* what;
        std::string path;
        std::string reason;
    };
    std::vector<RefusalCase> cases;
    WriteFile(dir / "with-backup", Mixed);
    WriteFile(dir / ".with-backup.mordrin-backup", "the old content");
    cases.push_back({"a backup beside it", dir / "with-backup",
                     "a backup of a conversion that was cut short lies beside it, .with-backup.mordrin-backup (owned by "});
    cases.push_back({"a backup itself", dir / ".with-backup.mordrin-backup",
                     "it is the backup of a conversion that was cut short"});
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    cases.push_back({"a FIFO", dir / "fifo", "it is a FIFO, and only a regular file is converted in place"});
    if (CanBecomeNobody()) {
        std::filesystem::create_directory(dir / "home");
        chown((dir / "home").c_str(), NobodyId(), GroupOf("nobody"));
        WriteFile(dir / "secret", Secret);
        symlink("../secret", (dir / "home/link").c_str());
        lchown((dir / "home/link").c_str(), NobodyId(), GroupOf("nobody"));
        cases.push_back({"another user's link", dir / "home/link", "could be changed by user nobody"});
        // Put there by a user who may not write the file: not to be trusted as its backup.
        WriteFile(dir / "roots", Mixed);
        WriteFile(dir / ".roots.mordrin-backup", "nobody's own\n");
        chown((dir / ".roots.mordrin-backup").c_str(), NobodyId(), GroupOf("nobody"));
        cases.push_back({"a look-alike backup", dir / "roots",
                         "a file named like its backup lies beside it, .roots.mordrin-backup, but its owner nobody "
                         "may not write the file, so it is no backup of a conversion of it"});
    }
    // A first line of text, then a hole.
    WriteFile(dir / "sparse", Mixed);
    ASSERT_EQ(truncate((dir / "sparse").c_str(), 16 << 20), 0);
    int sparse = open((dir / "sparse").c_str(), O_RDONLY);
    if (lseek(sparse, 0, SEEK_HOLE) < (16 << 20)) cases.push_back({"a file with holes", dir / "sparse", "it has holes"});
    close(sparse);
    WriteFile(dir / "held", Mixed);
    int writer = open((dir / "held").c_str(), O_WRONLY | O_APPEND);
    int probe = open((dir / "held").c_str(), O_RDONLY);
    bool leases = fcntl(probe, F_SETLEASE, F_RDLCK) == 0 || errno == EAGAIN;
    close(probe);
    if (leases) cases.push_back({"held open for writing", dir / "held", "another program has it open for writing"});
    WriteFile(dir / "append-only", Mixed);
    bool flags = geteuid() == 0 && AddFlags(dir / "append-only", FS_APPEND_FL);
    if (flags) cases.push_back({"append-only", dir / "append-only", "it is append-only (chattr +a)"});
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.what);
        bool regular = std::filesystem::is_regular_file(row.path);
        std::string before = regular ? ReadFile(row.path) : "";
        RunResult result = RunMordrin({row.path, row.path, "lf"});
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err.rfind("mordrin: " + row.path + ": ", 0), 0u) << result.err;
        EXPECT_THAT(result.err, testing::HasSubstr(row.reason));
        if (regular) {
            EXPECT_EQ(ReadFile(row.path), before);
        }
    }
    close(writer);
    if (flags) system(("chattr -a '" + (dir / "append-only") + "'").c_str());
}

TEST(InPlace, AFileWithABackupBesideItIsRefusedWhateverTheOutput) {
    // Its rewrite was cut short: it may be empty or cut off, and a copy would spread that.
    TempDir dir;
    WriteFile(dir / "notes", "cut o");
    WriteFile(dir / ".notes.mordrin-backup", "cut off\r\nby a kill\r\n");
    for (const std::string& out : {dir / "copy", std::string("/dev/null")}) {
        SCOPED_TRACE(out);
        RunResult result = RunMordrin({dir / "notes", out, "lf"});
        EXPECT_EQ(result.out, OpenWriteFailed);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, testing::HasSubstr(".notes.mordrin-backup"));
    }
    EXPECT_FALSE(Exists(dir / "copy"));
    EXPECT_EQ(ReadFile(dir / "notes"), "cut o");
}

TEST(InPlace, TheOwnersHardLinkedFileInAStickyFolderIsReplaced) {
    REQUIRE_NOBODY();
    // The sticky bit keeps others' files safe from nobody, not nobody's own; a rewrite
    // would be refused for the other link.
    TempDir dir;
    std::string folder = dir / "sticky", file = folder + "/file";
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), 01777);
    WriteFile(file, Mixed);
    chown(file.c_str(), NobodyId(), GroupOf("nobody"));
    ASSERT_EQ(link(file.c_str(), (folder + "/other").c_str()), 0);
    RunOptions nobody;
    nobody.asNobody = true;
    RunResult result = RunMordrin({file, file, "lf"}, nobody);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(file), AsLf);
    EXPECT_EQ(ReadFile(folder + "/other"), Mixed);
}

TEST(InPlace, AFileMountedOverItsNameIsRewritten) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    WriteFile(dir / "source", Mixed);
    WriteFile(dir / "file", "under the mount");
    if (system(("mount --bind '" + (dir / "source") + "' '" + (dir / "file") + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "files cannot be mounted over here";
    RunResult result = RunMordrin({dir / "file", dir / "file", "lf"});
    system(("umount '" + (dir / "file") + "'").c_str());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(dir / "source"), AsLf);
    EXPECT_EQ(ReadFile(dir / "file"), "under the mount");
    EXPECT_EQ(Listing(dir.path), (std::vector<std::string>{"file", "source"}));
}

TEST(InPlace, TheSameNameSpelledAnotherWayIsInPlaceWhateverItHoldsAtEachLook) {
    REQUIRE_NOBODY();
    // nobody empties the name, puts a file of their own there, then a link to root's
    // file, over and over, while root converts "file" as "./file": a run that took the
    // two for different files, from what the name held at two looks, would write root's
    // file through the link.
    TempDir dir;
    chmod(dir.path.c_str(), 0755);
    MakeSecretBesideHome(dir);
    ino_t secretInode = InodeOf(dir / "secret/file");
    pid_t attacker = fork();
    if (attacker == 0) {
        if (setgid(GroupOf("nobody")) != 0 || setuid(NobodyId()) != 0) _exit(1);
        std::string home = dir / "home", file = home + "/file", decoy = home + "/decoy", link = home + "/link";
        for (;;) {
            int handle = open(decoy.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (handle >= 0) {
                if (write(handle, "evil\r\n", 6) != 6) _exit(1);
                close(handle);
            }
            rename(decoy.c_str(), file.c_str());
            symlink("../secret/file", link.c_str());
            rename(link.c_str(), file.c_str());
            unlink(file.c_str());
        }
    }
    OtherProgram other{attacker};
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int runs = 0;
    while (std::chrono::steady_clock::now() < end) {
        RunOptions options;
        options.folder = dir / "home";
        RunResult result = RunMordrin({"file", "./file", runs++ % 2 == 0 ? "lf" : "crlf"}, options);
        ASSERT_TRUE(result.status == 0 || result.status == 1) << result.status << " " << result.out;
    }
    EXPECT_EQ(ReadFile(dir / "secret/file"), Secret);
    EXPECT_EQ(InodeOf(dir / "secret/file"), secretInode);
    EXPECT_EQ(Listing(dir / "secret"), std::vector<std::string>{"file"});
    std::cout << runs << " runs\n";
}

TEST(InPlace, AFileNamedWithASlashAfterItIsNoFolderToConvert) {
    TempDir dir;
    WriteFile(dir / "file", Mixed);
    std::string path = dir / "file/";
    RunResult result = RunMordrin({path, path, "lf"});
    EXPECT_EQ(result.out, OpenReadFailed);
    EXPECT_EQ(result.err, Explanation(path, "Not a directory"));
    EXPECT_EQ(ReadFile(dir / "file"), Mixed);
}

TEST(InPlace, AFileOfAnotherProjectInAFolderThatHandsOutItsOwnIsRewritten) {
    if (geteuid() != 0) GTEST_SKIP() << "setting a project id needs root";
    // The file was there before its folder was given a project to hand out.
    TempDir dir;
    std::string folder = dir / "project", file = folder + "/file";
    std::filesystem::create_directory(folder);
    WriteFile(file, Mixed);
    int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    fsxattr project{};
    bool given = handle >= 0 && ioctl(handle, FS_IOC_FSGETXATTR, &project) == 0 &&
                 (project.fsx_projid = 42, project.fsx_xflags |= FS_XFLAG_PROJINHERIT,
                  ioctl(handle, FS_IOC_FSSETXATTR, &project) == 0);
    if (handle >= 0) close(handle);
    if (!given) GTEST_SKIP() << "the temporary folder's file system has no projects (XFS has)";
    ino_t inode = InodeOf(file);
    RunResult result = RunMordrin({file, file, "lf"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(file), AsLf);
    EXPECT_EQ(InodeOf(file), inode);
    EXPECT_EQ(MetadataOf(file).projectId, 0u);
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"file"});
}
