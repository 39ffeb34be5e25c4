/*
 * Test helpers. They provide a temporary folder named from a clock stamp and a counter, which only
 * the process that made it removes. They also provide a fixed multi-line text, plus whole-file
 * reading, writing, listing and existence checks. A failed read or write marks the running test
 * failed.
 */
#include "helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#if defined(_WIN32)
#include <windows.h>
static long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }
#else
#include <unistd.h>
static long ProcessId() { return static_cast<long>(getpid()); }
#endif

namespace fs = std::filesystem;

TempDir::TempDir() : owner(ProcessId()) {
    // The counter keeps names distinct within the process even when two stamps match. The loop
    // moves to the next number while create_directory reports the name as taken.
    static std::atomic<unsigned> made{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    for (;;) {
        fs::path candidate = fs::temp_directory_path() /
                             ("mordrin-test-" + std::to_string(stamp) + "-" + std::to_string(made++));
        if (fs::create_directory(candidate)) {
            path = candidate.string();
            break;
        }
    }
    // Sets exactly every permission bit, whatever the process's umask left on the new folder.
    fs::permissions(path, fs::perms::all);
}

TempDir::~TempDir() {
    if (ProcessId() != owner) return;
    // A test may have locked a folder inside; without root its entries cannot go until
    // it is opened again.
    std::error_code ignored;
    fs::permissions(path, fs::perms::all, ignored);
    // Errors go to ignored instead of being thrown, so the destructor goes on to remove_all.
    for (auto entry = fs::recursive_directory_iterator(path, ignored); entry != fs::recursive_directory_iterator();
         entry.increment(ignored)) {
        // Symlinked folders are skipped, so no permission outside the folder changes.
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) fs::permissions(entry->path(), fs::perms::all, ignored);
    }
    fs::remove_all(path, ignored);
}

std::string NumberedLines(const char* end) {
    std::string text;
    // With LF ends the text is 4930 bytes: ten lines of 19, ninety of 20 and 140 of 21. That makes
    // four full writes of 1024 and one of 834, the five writes the fault tests assert.
    for (int line = 0; line < 240; ++line) text += "line " + std::to_string(line) + " of the file" + end;
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream content;
    // The stream was opened in binary, so CR LF comes back as it was written.
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses symlink_status, so a dangling link still counts as existing.
bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

#if !defined(_WIN32)
std::string ReadToEnd(int handle) {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = read(handle, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
    close(handle);
    return text;
}
#endif
