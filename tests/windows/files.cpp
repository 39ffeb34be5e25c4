/*
 * Helpers that let the Windows tests see what a file is and what it carries besides its content:
 * its number on the volume, the calling user, a new file made with a chosen security descriptor,
 * and the system's text for an error, turned into UTF-8. Each helper opens and closes its own
 * handles and reports trouble through gtest rather than by its result.
 */
#include "windows/files.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

uint64_t FileNumber(const std::filesystem::path& path) {
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Asking only for attributes, and sharing all three ways, keeps this look from clashing with
    // handles a test or the run holds.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION information{};
    // On failure the test is marked failed, and the zeroed information makes the number 0.
    EXPECT_TRUE(file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &information)) << path;
    CloseHandle(file);
    // High part over low: high 1 and low 2 give 0x100000002.
    return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

std::string CallerSid() {
    HANDLE token;
    alignas(TOKEN_USER) unsigned char buffer[512];
    DWORD length;
    char* text = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
        }
        CloseHandle(token);
    }
    // Any failed step leaves text null, so the result is empty.
    std::string sid = text != nullptr ? text : "";
    LocalFree(text);
    return sid;
}

void WriteWithSecurity(const std::filesystem::path& path, const std::string& bytes, const std::string& sddl) {
    PSECURITY_DESCRIPTOR security = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &security, nullptr));
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    // CREATE_NEW refuses a name that already exists, so the descriptor is always the one given.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
    LocalFree(security);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

std::string SystemWords(unsigned long error) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string words = text != nullptr ? Utf8Of(text) : "";
    LocalFree(text);
    EXPECT_FALSE(words.empty()) << "Windows has no words for error " << error;
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' ')) words.pop_back();
    if (!words.empty() && words.back() == '.') words.pop_back();
    return words;
}

std::string Utf8Of(const std::wstring& text) {
    // The first call only measures the UTF-8 bytes; the second fills a string of that length.
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length, nullptr, nullptr);
    return bytes;
}
