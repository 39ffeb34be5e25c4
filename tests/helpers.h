#pragma once
#include <string>
#include <vector>

// The program's messages as they reach standard output, each line ended by CR LF.
inline const std::string Usage =
    "program to convert text files EOL, from any to CR, LF, or CRLF\r\n"
    "usage: mordrin <infile> <outfile> <cr|lf|crlf>\r\n";
inline const std::string BadKeyword = "invalid EOL type for output file\r\n";
inline const std::string OpenReadFailed = "error opening file for read\r\n";
inline const std::string ReadFailed = "error reading input file\r\n";
inline const std::string OpenWriteFailed = "error opening file for write\r\n";
inline const std::string WriteFailed = "error writing output file\r\n";

// Why a run failed, as it says on standard error for the file at path, with the
// system's own line end.
#if defined(_WIN32)
inline const std::string ExplanationEnd = "\r\n";
#else
inline const std::string ExplanationEnd = "\n";
#endif
inline std::string Explanation(const std::string& path, const std::string& reason) {
    return "mordrin: " + path + ": " + reason + ExplanationEnd;
}
inline const std::string BadKeywordExplained =
    "mordrin: the line end to write is cr, lf or crlf, in lower or upper case" + ExplanationEnd;

// A fresh folder in the system's temporary folder, removed with everything in it when
// the test ends. It is open to every user so that a run as an unprivileged user can work
// inside it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;

private:
    // A child process of the test that ends through exit() runs the destructors of
    // static folders too; only the process that made a folder removes it.
    long owner;
};

// 240 lines "line N of the file", each ended by end: a file of a few blocks of output.
std::string NumberedLines(const char* end);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool Exists(const std::string& path);
// The names in the folder, sorted, so that a left-over temporary file shows.
std::vector<std::string> Listing(const std::string& folder);
// Everything that can be read from the descriptor until its end; closes it. POSIX only.
std::string ReadToEnd(int handle);
