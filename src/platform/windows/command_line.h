#pragma once
// Splitting the whole command line into arguments, as the program's own console runtime
// does it on Windows. Plain code with no system calls, so that it is tested everywhere.
#include <cstddef>
#include <string>
#include <vector>

// The first `wanted` tokens of line, the program's name first, up to the first empty one:
// - the units 1 to 32 separate tokens, every other unit belongs to one;
// - before a token, separators are skipped, then every pair of double quotes with the
//   separators after it, so that an empty quoted argument takes no position;
// - a double quote opens a stretch that runs to the next one or to the end, inside which
//   separators belong to the token; the quotes are dropped and nothing escapes them;
// - a token is empty only at the end of the line.
std::vector<std::wstring> SplitCommandLine(const wchar_t* line, size_t wanted);
