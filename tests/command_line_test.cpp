/*
 * Checks that the splitter returns the arguments after the program's name as each row expects.
 * Quotes join words across spaces and vanish, even inside a word, and an unclosed quote runs to
 * the end. Empty quoted arguments are dropped. Tabs and control characters split words, but a
 * no-break space does not. Only the first three arguments come back. Non-ASCII and very long names
 * pass through whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/command_line.h"

TEST(WindowsCommandLine, IsSplitAsTheConsoleRuntimeSplitsIt) {
    struct SplitCase {
        std::wstring line;
        std::vector<std::wstring> arguments;  // after the program's name
    };
    // A name of 300 characters, to show that a long argument comes back uncut.
    const std::wstring longName(300, L'n');
    const SplitCase cases[] = {
        {L"mordrin in out lf", {L"in", L"out", L"lf"}},
        {L"\"C:\\Program Files\\mordrin.exe\" in out lf", {L"in", L"out", L"lf"}},
        {L"mordrin \"\" \"\"  in out lf", {L"in", L"out", L"lf"}},
        {L"mordrin in \"\" out \"\"\"\" lf", {L"in", L"out", L"lf"}},
        {L"mordrin \"my notes.txt\" \" out \" crlf", {L"my notes.txt", L" out ", L"crlf"}},
        {L"mordrin my\"odd name\".txt out lf", {L"myodd name.txt", L"out", L"lf"}},
        {L"mordrin in out \"lf", {L"in", L"out", L"lf"}},
        {L"mordrin in out \"lf \"", {L"in", L"out", L"lf "}},
        {L"mordrin in out \"lf\"\"", {L"in", L"out", L"lf"}},
        {L"mordrin\tin\x01out\x1f" L"lf\x20", {L"in", L"out", L"lf"}},
        {L"mordrin in\x00a0x out lf", {L"in\x00a0x", L"out", L"lf"}},
        {L"mordrin in out lf fourth fifth", {L"in", L"out", L"lf"}},
        {L"mordrin in out \"\"", {L"in", L"out"}},
        {L"mordrin in out \"\" lf", {L"in", L"out", L"lf"}},
        {L"mordrin in", {L"in"}},
        {L"mordrin", {}},
        {L"", {}},
        {L"mordrin \u00dcbersicht.txt \u65e5\u672c.txt lf", {L"\u00dcbersicht.txt", L"\u65e5\u672c.txt", L"lf"}},
        {L"mordrin " + longName + L" out lf", {longName, L"out", L"lf"}},
    };
    for (const SplitCase& row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.line));
        // Each row expects at most three arguments after the name, so a fourth and fifth are never
        // returned.
        std::vector<std::wstring> tokens = SplitCommandLine(row.line.c_str(), 4);
        // The first token is the program's name and is skipped, but only when there is one: an
        // empty line gives no tokens.
        std::vector<std::wstring> arguments(tokens.begin() + (tokens.empty() ? 0 : 1), tokens.end());
        EXPECT_EQ(arguments, row.arguments);
    }
}
