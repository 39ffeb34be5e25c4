// The judgements that need no file: whom a folder's security descriptor lets change its
// entries, on descriptors built in memory (Wine makes no junctions, so this is the part
// of the trust rule it can show), and the backup's name that follows from a file's.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <windows.h>
#include <sddl.h>

#include "platform/windows/inplace.h"

namespace {

// The caller, the file's owner, and a user who is neither.
const char Caller[] = "S-1-5-21-1000-2000-3000-1001";
const char FileOwner[] = "S-1-5-21-1000-2000-3000-1002";
const char Other[] = "S-1-5-21-1000-2000-3000-1003";

struct Sid {
    explicit Sid(const char* text) { EXPECT_TRUE(ConvertStringSidToSidA(text, &sid)) << text; }
    ~Sid() { LocalFree(sid); }
    PSID sid = nullptr;
};

// The SID as text, or "" for none.
std::string TextOf(PSID sid) {
    if (sid == nullptr) return "";
    char* text = nullptr;
    std::string result = ConvertSidToStringSidA(sid, &text) ? text : "?";
    LocalFree(text);
    return result;
}

// Judges the descriptor with the caller and the file's owner trusted; the SID of who else
// may change the folder's entries, "anyone" where the descriptor lets everyone, or "".
std::string OthersIn(PSECURITY_DESCRIPTOR folder) {
    Sid caller(Caller), owner(FileOwner);
    const PSID trusted[] = {caller.sid, owner.sid};
    PSID who = nullptr;
    bool others = OthersMayChangeEntries(folder, trusted, 2, who);
    if (!others) {
        EXPECT_EQ(who, nullptr);
        return "";
    }
    return who == nullptr ? "anyone" : TextOf(who);
}

std::string OthersIn(const std::string& sddl) {
    PSECURITY_DESCRIPTOR folder = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &folder, nullptr)) {
        ADD_FAILURE() << "not a descriptor: " << sddl;
        return "?";
    }
    std::string others = OthersIn(folder);
    LocalFree(folder);
    return others;
}

}  // namespace

TEST(WindowsTrust, AFolderIsTrustedOnlyWhereNobodyElseMayChangeItsEntries) {
    const std::string caller = Caller, owner = FileOwner, other = Other;
    const std::string system = "(A;;FA;;;SY)(A;;FA;;;BA)";
    struct FolderCase {
        const char* what;
        std::string sddl;
        std::string others;  // "" when only the trusted may change its entries
    };
    const FolderCase cases[] = {
        {"the administrators' folder that users may only read", "O:BAD:" + system + "(A;;0x1200a9;;;BU)", ""},
        {"the caller's own folder", "O:" + caller + "D:(A;;FA;;;" + caller + ")" + system, ""},
        {"the file's owner's folder", "O:" + owner + "D:(A;;FA;;;" + owner + ")", ""},
        {"the system's folder, no access list entries", "O:SYD:", ""},
        {"owned by another user", "O:" + other + "D:(A;;FA;;;" + caller + ")", other},
        {"users may add files", "O:BAD:" + system + "(A;;0x2;;;BU)", "S-1-5-32-545"},
        {"authenticated users may add folders", "O:BAD:" + system + "(A;;0x4;;;AU)", "S-1-5-11"},
        {"everyone may delete it", "O:BAD:" + system + "(A;;SD;;;WD)", "S-1-1-0"},
        {"another user may delete entries", "O:BAD:(A;;0x40;;;" + other + ")", other},
        {"another user may change the access list", "O:BAD:(A;;WD;;;" + other + ")", other},
        {"another user may take ownership", "O:BAD:(A;;WO;;;" + other + ")", other},
        {"another user may write", "O:BAD:(A;;GW;;;" + other + ")", other},
        {"another user may do everything", "O:BAD:(A;;GA;;;" + other + ")", other},
        {"another user may read and list only", "O:BAD:(A;;FR;;;" + other + ")", ""},
        {"another user's full access only for what is made inside", "O:BAD:(A;OICIIO;FA;;;" + other + ")", ""},
        {"another user's full access inherited by the folder itself", "O:BAD:(A;OICIID;FA;;;" + other + ")", other},
        {"each entry's creator owns what they made", "O:BAD:" + system + "(A;;FA;;;CO)", ""},
        {"another user denied, not allowed", "O:BAD:(D;;FA;;;" + other + ")", ""},
        {"the trusted first, another user after them", "O:BAD:" + system + "(A;;FA;;;" + caller + ")(A;;0x2;;;" + other + ")", other},
    };
    for (const FolderCase& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(OthersIn(row.sddl), row.others) << row.sddl;
    }
}

TEST(WindowsTrust, AFolderWithoutAnAccessListLetsAnyone) {
    // Built by hand: a descriptor with no access list, and one whose list is null, both
    // let everyone do everything; an empty list lets nobody but the owner.
    Sid administrators("BA");
    SECURITY_DESCRIPTOR folder;
    ASSERT_TRUE(InitializeSecurityDescriptor(&folder, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorOwner(&folder, administrators.sid, FALSE));
    EXPECT_EQ(OthersIn(&folder), "anyone");
    ASSERT_TRUE(SetSecurityDescriptorDacl(&folder, TRUE, nullptr, FALSE));
    EXPECT_EQ(OthersIn(&folder), "anyone");
    alignas(ACL) unsigned char room[512];
    auto* list = reinterpret_cast<ACL*>(room);
    ASSERT_TRUE(InitializeAcl(list, sizeof room, ACL_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&folder, TRUE, list, FALSE));
    EXPECT_EQ(OthersIn(&folder), "");
    // Then an entry that lets the users add files, made by the call for it.
    Sid users("BU");
    ASSERT_TRUE(AddAccessAllowedAce(list, ACL_REVISION, FILE_ADD_FILE, users.sid));
    EXPECT_EQ(OthersIn(&folder), "S-1-5-32-545");
    // Without an owner nobody can say who may change its list.
    SECURITY_DESCRIPTOR ownerless;
    ASSERT_TRUE(InitializeSecurityDescriptor(&ownerless, SECURITY_DESCRIPTOR_REVISION));
    ASSERT_TRUE(SetSecurityDescriptorDacl(&ownerless, TRUE, list, FALSE));
    EXPECT_EQ(OthersIn(&ownerless), "anyone");
}

namespace {

std::wstring BackupOf(const std::wstring& name) {
    wchar_t backup[LongestName + 1];
    BackupNameOf(name.c_str(), backup);
    return backup;
}

const std::wstring Suffix = L".mordrin-backup";

}  // namespace

TEST(WindowsBackupName, FollowsFromTheNameAloneAndFitsInOneName) {
    EXPECT_EQ(BackupOf(L"file"), L".file" + Suffix);
    EXPECT_EQ(BackupOf(L"\u65e5\u672c.txt"), L".\u65e5\u672c.txt" + Suffix);
    // The longest name that takes the suffix whole, and one unit more.
    const std::wstring fits(LongestName - 1 - Suffix.size(), L'a');
    EXPECT_EQ(BackupOf(fits), L"." + fits + Suffix);
    const std::wstring longer = fits + L"b";
    const std::wstring shortened = BackupOf(longer);
    ASSERT_EQ(shortened.size(), LongestName);
    const size_t start = LongestName - 1 - 1 - 16 - Suffix.size();
    EXPECT_EQ(shortened.substr(0, 1 + start + 1), L"." + longer.substr(0, start) + L"~");
    const std::wstring check = shortened.substr(1 + start + 1, 16);
    for (wchar_t digit : check) EXPECT_TRUE(iswxdigit(digit)) << shortened;
    EXPECT_EQ(shortened.substr(shortened.size() - Suffix.size()), Suffix);
    // The same name gives the same backup name; names that differ only past the start
    // that is kept, or only in their last unit, give different ones.
    EXPECT_EQ(BackupOf(longer), shortened);
    EXPECT_NE(BackupOf(fits + L"c"), shortened);
    EXPECT_NE(BackupOf(longer + L"b"), shortened);
}

TEST(WindowsBackupName, AShortenedNameNeverSplitsASurrogatePair) {
    // A character outside the basic plane takes two units; where the cut would fall
    // between them, the whole character is left out.
    const size_t start = LongestName - 1 - 1 - 16 - Suffix.size();
    const std::wstring name = std::wstring(start - 1, L'a') + L"\U0001F600" + std::wstring(40, L'z');
    const std::wstring shortened = BackupOf(name);
    EXPECT_EQ(shortened.substr(0, start + 1), L"." + std::wstring(start - 1, L'a') + L"~");
    EXPECT_EQ(shortened.size(), LongestName - 1);
}

TEST(WindowsBackupName, ABackupIsKnownByItsNameInAnyCase) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L".file.mordrin-backup", true},       {L".FILE.MORDRIN-BACKUP", true},
        {L".x.mordrin-backup", true},          {L"file.mordrin-backup", false},
        {L"..mordrin-backup", false},          {L".mordrin-backup", false},
        {L".mordrin-1234-0.tmp", false},       {L".file.mordrin-backup.txt", false},
        {L".file.mordrin-backup-12-0", false}, {L"file", false},
    };
    for (const auto& [name, backup] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(IsBackupName(name), backup);
    }
    // Every backup name is known as one, the shortened too.
    EXPECT_TRUE(IsBackupName(BackupOf(std::wstring(300, L'n')).c_str()));
}
