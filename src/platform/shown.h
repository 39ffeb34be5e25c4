#pragma once
// Text that names files goes to a terminal as the user would see it typed: a name may
// hold any byte, and one made of control characters could clear the screen, move the
// cursor or set the terminal's title. Each control character, C1 ones in UTF-8
// included, is shown as \xNN instead.
#include <cstdio>
#include <string>

inline std::string Shown(const std::string& text) {
    std::string shown;
    for (size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        auto next = at + 1 < text.size() ? static_cast<unsigned char>(text[at + 1]) : 0;
        bool c1 = byte == 0xC2 && next >= 0x80 && next <= 0x9F;
        if (byte >= 0x20 && byte != 0x7F && !c1) {
            shown += text[at];
            continue;
        }
        char code[5];
        snprintf(code, sizeof code, "\\x%02X", c1 ? next : byte);
        shown += code;
        if (c1) ++at;
    }
    return shown;
}
