#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert.h"
#include "converter.h"
#include "scripted_syscalls.h"

using namespace std::string_literals;

namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += piece;
    return result;
}

struct ConversionCase {
    std::string input, asCr, asLf, asCrLf;
};

}  // namespace

TEST(Translation, EveryLineEndBecomesTheSelectedOneAndEveryOtherByteIsKept) {
    const ConversionCase cases[] = {
        {"a\r\nb", "a\rb", "a\nb", "a\r\nb"},
        {"a\nb", "a\rb", "a\nb", "a\r\nb"},
        {"a\rb", "a\rb", "a\nb", "a\r\nb"},
        {"a\n\rb", "a\r\rb", "a\n\nb", "a\r\n\r\nb"},
        {"a\r\r\nb", "a\r\rb", "a\n\nb", "a\r\n\r\nb"},
        {"\r\n\r\n", "\r\r", "\n\n", "\r\n\r\n"},
        {"\r\n\n", "\r\r", "\n\n", "\r\n\r\n"},
        {"\r\r\n\n", "\r\r\r", "\n\n\n", "\r\n\r\n\r\n"},
        {"a\rb\nc\r\nd", "a\rb\rc\rd", "a\nb\nc\nd", "a\r\nb\r\nc\r\nd"},
        {"\r", "\r", "\n", "\r\n"},
        {"\n", "\r", "\n", "\r\n"},
        {"a\r", "a\r", "a\n", "a\r\n"},
        {"a\n", "a\r", "a\n", "a\r\n"},
        {"a\r\n", "a\r", "a\n", "a\r\n"},
        {"ab", "ab", "ab", "ab"},
        {"", "", "", ""},
        {"a\x1a" "b", "a\x1a" "b", "a\x1a" "b", "a\x1a" "b"},
        {"\x80\xff\x8d\x8a", "\x80\xff\x8d\x8a", "\x80\xff\x8d\x8a", "\x80\xff\x8d\x8a"},
        {"a\tb\fc", "a\tb\fc", "a\tb\fc", "a\tb\fc"},
        // A zero byte is content like any other: nothing after it may be lost.
        {"a\0b\r"s, "a\0b\r"s, "a\0b\n"s, "a\0b\r\n"s},
        {"a\r\0b\n"s, "a\r\0b\r"s, "a\n\0b\n"s, "a\r\n\0b\r\n"s},
        {"\0a\r\n"s, "\0a\r"s, "\0a\n"s, "\0a\r\n"s},
        {"a\0\r\0\n\0"s, "a\0\r\0\r\0"s, "a\0\n\0\n\0"s, "a\0\r\n\0\r\n\0"s},
        {"\0"s, "\0"s, "\0"s, "\0"s},
    };
    for (const ConversionCase& row : cases) {
        SCOPED_TRACE(testing::PrintToString(row.input));
        EXPECT_EQ(Convert(row.input, EolCr).bytes, row.asCr);
        EXPECT_EQ(Convert(row.input, EolLf).bytes, row.asLf);
        EXPECT_EQ(Convert(row.input, EolCrLf).bytes, row.asCrLf);
    }
}

TEST(Translation, AFileWithAUtf16MarkIsConvertedInUnitsOfItsByteOrder) {
    struct UnitCase {
        const char* what;
        std::vector<uint16_t> input, asCr, asLf, asCrLf;  // after the mark
    };
    const uint16_t a = 'a', b = 'b', CR = 0x000D, LF = 0x000A;
    const UnitCase cases[] = {
        {"CR LF", {a, CR, LF, b}, {a, CR, b}, {a, LF, b}, {a, CR, LF, b}},
        {"lone CR and lone LF", {a, CR, b, LF}, {a, CR, b, CR}, {a, LF, b, LF}, {a, CR, LF, b, CR, LF}},
        {"LF CR is two line ends", {a, LF, CR, b}, {a, CR, CR, b}, {a, LF, LF, b}, {a, CR, LF, CR, LF, b}},
        {"units that only hold a 0D or 0A byte are characters",
         {0x0D0A, 0x0A0D, 0x0D00, 0x0A00, CR}, {0x0D0A, 0x0A0D, 0x0D00, 0x0A00, CR},
         {0x0D0A, 0x0A0D, 0x0D00, 0x0A00, LF}, {0x0D0A, 0x0A0D, 0x0D00, 0x0A00, CR, LF}},
        {"zero units and surrogates are kept", {a, 0, CR, LF, 0, 0xD83D, 0xDE00},
         {a, 0, CR, 0, 0xD83D, 0xDE00}, {a, 0, LF, 0, 0xD83D, 0xDE00}, {a, 0, CR, LF, 0, 0xD83D, 0xDE00}},
        {"CR LF ends the file", {a, CR, LF}, {a, CR}, {a, LF}, {a, CR, LF}},
        // Little-endian, FF FE 00 01: only FF FE 00 00 would begin UTF-32.
        {"a first unit with a zero low byte", {0x0100, CR, LF}, {0x0100, CR}, {0x0100, LF}, {0x0100, CR, LF}},
        {"only the mark", {}, {}, {}, {}},
    };
    for (bool little : {true, false}) {
        const std::string mark = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const UnitCase& row : cases) {
            SCOPED_TRACE(testing::Message() << row.what << (little ? ", little-endian" : ", big-endian"));
            std::string input = mark + Units(little, row.input);
            EXPECT_EQ(Convert(input, EolCr).bytes, mark + Units(little, row.asCr));
            EXPECT_EQ(Convert(input, EolLf).bytes, mark + Units(little, row.asLf));
            EXPECT_EQ(Convert(input, EolCrLf).bytes, mark + Units(little, row.asCrLf));
        }
        // A last byte that makes no whole unit is copied, even one that is 0A or 0D.
        std::string odd = mark + Units(little, {CR}) + "\n";
        EXPECT_EQ(Convert(odd, EolLf).bytes, mark + Units(little, {LF}) + "\n");
        EXPECT_EQ(Convert(odd, EolCrLf).bytes, mark + Units(little, {CR, LF}) + "\n");
    }
}

TEST(Translation, WithoutAUtf16MarkAtTheStartAFileIsConvertedByteByByte) {
    const std::pair<std::string, std::string> toLf[] = {
        // FF FE 00 00 begins UTF-32.
        {"\xFF\xFE\0\0\r\0\0\0"s, "\xFF\xFE\0\0\n\0\0\0"s},
        {"a\xFF\xFE\r\0\n\0"s, "a\xFF\xFE\n\0\n\0"s},
        {"\r\0\n\0"s, "\n\0\n\0"s},
        {"\xFF\r\n"s, "\xFF\n"s},
        {"\xFE\r\n"s, "\xFE\n"s},
    };
    for (const auto& [input, output] : toLf) {
        SCOPED_TRACE(testing::PrintToString(input));
        EXPECT_EQ(Convert(input, EolLf).bytes, output);
    }
}

TEST(Translation, OutputReachesTheFileInFullBuffersAndOneLastRequest) {
    struct WriteCase {
        const char* what;
        std::string input;
        int32_t eolType;
        std::string output;
        std::vector<size_t> writes;
    };
    const std::string a1023(1023, 'a');
    const WriteCase cases[] = {
        {"empty input", "", EolLf, "", {0}},
        {"1023 bytes", a1023, EolLf, a1023, {1023}},
        {"1024 bytes", a1023 + "a", EolLf, a1023 + "a", {1024}},
        {"1025 bytes", a1023 + "ab", EolLf, a1023 + "ab", {1024, 1}},
        {"2048 bytes", std::string(2048, 'a'), EolLf, std::string(2048, 'a'), {1024, 1024}},
        {"2049 bytes", std::string(2049, 'a'), EolLf, std::string(2049, 'a'), {1024, 1024, 1}},
        {"CR LF split over two blocks", a1023 + "\nb", EolCrLf, a1023 + "\r\nb", {1024, 2}},
        {"CR LF pair across input byte 1024", a1023 + "\r\nb", EolLf, a1023 + "\nb", {1024, 1}},
        {"1500 LF to CR LF", std::string(1500, '\n'), EolCrLf, Repeat("\r\n", 1500), {1024, 1024, 952}},
        {"1500 CR LF to CR", Repeat("\r\n", 1500), EolCr, std::string(1500, '\r'), {1024, 476}},
    };
    for (const WriteCase& row : cases) {
        SCOPED_TRACE(row.what);
        Converted result = Convert(row.input, row.eolType);
        EXPECT_EQ(result.bytes, row.output);
        EXPECT_EQ(result.writes, row.writes);
    }
}

TEST(Translation, AWriteTakenOnlyInPartIsContinuedWithTheRest) {
    std::string input(3000, 'x');
    ResetScript(CallWrite, 2, Partly);
    Converted result = Convert(input, EolLf);
    ResetScript();
    EXPECT_EQ(result.bytes, input);
    EXPECT_EQ(result.writes, (std::vector<size_t>{1024, 1024, 512, 952}));
    EXPECT_EQ(PendingIoError, 0);
}
