/*
 * Walks the line once with one pointer, toggling a quoted state at each double quote and dropping
 * the quotes themselves.
 */
#include "command_line.h"

static bool IsSeparator(wchar_t unit) { return unit >= 1 && unit <= 32; }

std::vector<std::wstring> SplitCommandLine(const wchar_t* line, size_t wanted) {
    std::vector<std::wstring> tokens;
    const wchar_t* at = line;
    while (tokens.size() < wanted) {
        for (;;) {
            while (IsSeparator(*at)) ++at;
            if (at[0] != L'"' || at[1] != L'"') break;
            at += 2;
        }
        std::wstring token;
        bool quoted = false;
        for (; *at != 0 && (quoted || !IsSeparator(*at)); ++at) {
            if (*at == L'"') quoted = !quoted;
            else token += *at;
        }
        // Only the line's end yields an empty token here, so an empty token stops the walk.
        if (token.empty()) break;
        tokens.push_back(std::move(token));
    }
    return tokens;
}
