/*
 * Tests the line-end converter by holding Convert's output against fixed cases, byte by byte and
 * in UTF-16 or UTF-32 units once a byte-order mark is found. Random UTF-32 inputs are checked
 * against ConvertedUnits32, which converts the same input another way. The sizes of the write
 * requests are checked through Converted.writes, and a partial write is forced through the
 * scripted system calls, which must be reset afterwards. The last test sets the globals
 * InputImage, InputSize and EolType before it calls either as-asked check, and requires both
 * checks to agree with whether converting the input gives it back unchanged.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "converter.h"
#include "scan/scan.h"
#include "scripted_syscalls.h"

using namespace std::string_literals;

namespace {

// Returns an empty string when times is zero or negative.
std::string Repeat(const std::string& piece, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += piece;
    return result;
}

// One input with what it must become for each of the three line-end kinds.
struct ConversionCase {
    std::string input, asCr, asLf, asCrLf;
};

// A UTF-32 file converted another way, to hold the converter against: its whole units
// read as numbers, the line-end rules applied to those numbers, and the result written
// back in the same byte order, followed by the bytes too few for a unit.
std::string ConvertedUnits32(const std::string& input, bool littleEndian, int32_t eolType) {
    // Works on the whole units only. With a 10-byte input, whole is 8, two units are read, and the
    // last 2 bytes are appended untouched.
    const uint32_t CR = 0x0D, LF = 0x0A;
    const size_t whole = input.size() / 4 * 4;
    std::vector<uint32_t> units;
    for (size_t at = 0; at < whole; at += 4) {
        uint32_t unit = 0;
        for (size_t byte = 0; byte < 4; ++byte) {
            uint32_t value = static_cast<unsigned char>(input[at + byte]);
            // Little-endian puts byte 0 in the lowest 8 bits; big-endian puts it in bits 24 to 31.
            // Bytes 0D 00 00 00 therefore read as 0x0D only when little-endian.
            unit |= value << (8 * (littleEndian ? byte : 3 - byte));
        }
        units.push_back(unit);
    }
    std::vector<uint32_t> output;
    for (size_t k = 0; k < units.size(); ++k) {
        if (units[k] != CR && units[k] != LF) {
            output.push_back(units[k]);
            continue;
        }
        // EolCr writes CR alone, EolLf writes LF alone, and EolCrLf writes both.
        if (eolType != EolLf) output.push_back(CR);
        if (eolType != EolCr) output.push_back(LF);
        // A CR directly followed by an LF is one line end, so the LF is skipped. CR CR LF gives
        // two line ends: the first CR is lone and the second pairs with the LF. LF CR is also two,
        // because only CR LF pairs.
        if (units[k] == CR && k + 1 < units.size() && units[k + 1] == LF) ++k;
    }
    return Units32(littleEndian, output) + input.substr(whole);
}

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
    // Each input is converted to all three line-end kinds, and SCOPED_TRACE names the input in any
    // failure.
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
    // Every case runs in both byte orders, with the mark written in the same order as the units.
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
        // The trailing "\n" byte is half a unit, so it is copied as is and never turned into CR
        // LF.
        EXPECT_EQ(Convert(odd, EolLf).bytes, mark + Units(little, {LF}) + "\n");
        EXPECT_EQ(Convert(odd, EolCrLf).bytes, mark + Units(little, {CR, LF}) + "\n");
    }
    // Big-endian, FE FF 00 00 is UTF-16 with a zero first unit: only 00 00 FE FF begins
    // UTF-32.
    EXPECT_EQ(Convert("\xFE\xFF\0\0\0\r"s, EolCrLf).bytes, "\xFE\xFF\0\0\0\r\0\n"s);
}

TEST(Translation, AFileWithAUtf32MarkIsConvertedInUnitsOfItsByteOrder) {
    struct UnitCase {
        const char* what;
        std::vector<uint32_t> input, asCr, asLf, asCrLf;  // after the mark
        std::string partial = "";                         // the bytes after the last unit
    };
    const uint32_t a = 'a', b = 'b', CR = 0x0D, LF = 0x0A;
    // Each holds a 0D or 0A byte; the last two are a CR and an LF of the other byte order.
    const std::vector<uint32_t> near = {0x0000010D, 0x00000D00, 0x000D0000, 0x00000A0D, 0x0D000000, 0x0A000000};
    // Takes units by value, so near is not changed when more is appended.
    auto with = [](std::vector<uint32_t> units, std::vector<uint32_t> more) {
        units.insert(units.end(), more.begin(), more.end());
        return units;
    };
    const UnitCase cases[] = {
        {"CR LF", {a, CR, LF, b}, {a, CR, b}, {a, LF, b}, {a, CR, LF, b}},
        {"lone CR and lone LF", {a, CR, b, LF}, {a, CR, b, CR}, {a, LF, b, LF}, {a, CR, LF, b, CR, LF}},
        {"LF CR is two line ends", {a, LF, CR, b}, {a, CR, CR, b}, {a, LF, LF, b}, {a, CR, LF, CR, LF, b}},
        {"CR CR LF is two line ends", {CR, CR, LF}, {CR, CR}, {LF, LF}, {CR, LF, CR, LF}},
        {"units that only hold a 0D or 0A byte are characters", with(near, {CR}), with(near, {CR}),
         with(near, {LF}), with(near, {CR, LF})},
        {"zero units and characters beyond 16 bits are kept", {a, 0, CR, LF, 0, 0x1F600},
         {a, 0, CR, 0, 0x1F600}, {a, 0, LF, 0, 0x1F600}, {a, 0, CR, LF, 0, 0x1F600}},
        {"CR LF ends the file", {a, CR, LF}, {a, CR}, {a, LF}, {a, CR, LF}},
        {"only the mark", {}, {}, {}, {}},
        // A partial unit is copied, and a CR before it is a lone one, even where the
        // partial unit and the zero bytes after the file would read as an LF.
        {"a CR and 1 byte", {a, CR}, {a, CR}, {a, LF}, {a, CR, LF}, "\n"},
        {"a CR and 2 bytes", {a, CR}, {a, CR}, {a, LF}, {a, CR, LF}, "\n\0"s},
        {"a CR and 3 bytes", {a, CR}, {a, CR}, {a, LF}, {a, CR, LF}, "\n\0\0"s},
        {"3 bytes after a character", {a}, {a}, {a}, {a}, "\r\0\0"s},
        {"a partial unit alone after the mark", {}, {}, {}, {}, "\r"},
    };
    for (bool little : {true, false}) {
        // The UTF-32 mark is 0xFEFF written as a whole 4-byte unit in the chosen byte order.
        const std::string mark = Units32(little, {0xFEFF});
        for (const UnitCase& row : cases) {
            SCOPED_TRACE(testing::Message() << row.what << (little ? ", little-endian" : ", big-endian"));
            std::string input = mark + Units32(little, row.input) + row.partial;
            EXPECT_EQ(Convert(input, EolCr).bytes, mark + Units32(little, row.asCr) + row.partial);
            EXPECT_EQ(Convert(input, EolLf).bytes, mark + Units32(little, row.asLf) + row.partial);
            EXPECT_EQ(Convert(input, EolCrLf).bytes, mark + Units32(little, row.asCrLf) + row.partial);
        }
    }
}

TEST(Translation, AUtf32FileGivesWhatItsUnitsReadAsNumbersGive) {
    const std::vector<uint32_t> alphabet = {0x0D, 0x0A, 0x0D, 0x0A, 'a', 0, 0x0000010D, 0x00000D00,
                                            0x0D000000, 0x0A000000, 0x000A0000, 0x0D0A0D0A, 0x1F600};
    // A fixed seed makes every round the same on each run, so a failure can be repeated.
    std::mt19937 random(20261212);
    for (int round = 0; round < 1200; ++round) {
        const bool little = round % 2 == 0;
        // Mostly short, now and then past the 1024-byte output buffer.
        std::vector<uint32_t> units(round % 20 == 0 ? random() % 700 : random() % 40);
        for (uint32_t& unit : units) unit = alphabet[random() % alphabet.size()];
        std::string input = Units32(little, {0xFEFF}) + Units32(little, units);
        // The start of one more unit, often a line end's, as the last partial unit.
        input += Units32(little, {alphabet[random() % alphabet.size()]}).substr(0, random() % 4);
        // ASSERT stops at the first mismatch and prints the line-end kind and the input.
        for (int32_t eolType : {EolCr, EolLf, EolCrLf})
            ASSERT_EQ(Convert(input, eolType).bytes, ConvertedUnits32(input, little, eolType))
                << "line end " << eolType << ", input " << testing::PrintToString(input);
    }
}

TEST(Translation, WithoutAMarkAtTheStartAFileIsConvertedByteByByte) {
    // With no mark at the very start, each byte is taken alone. For example, "\r\0\n\0" gives
    // "\n\0\n\0", the zero bytes kept between the line ends.
    const std::pair<std::string, std::string> toLf[] = {
        // Neither is a UTF-32 mark: the first has its two halves swapped, the second is cut short.
        {"\0\0\xFF\xFE\r\0\0\0"s, "\0\0\xFF\xFE\n\0\0\0"s},
        {"\0\0\xFE\r\n"s, "\0\0\xFE\n"s},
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
    // 1023 bytes sit one short of the 1024-byte buffer, so one added byte fills it exactly and two
    // spill into a second request.
    const std::string a1023(1023, 'a');
    const std::vector<uint32_t> a254(254, 'a');
    const std::string utf32 = Units32(true, {0xFEFF}) + Units32(true, a254);
    const std::string utf32BigEndian = Units32(false, {0xFEFF}) + Units32(false, a254);
    // Expected sizes follow the output length. 1500 LF as CR LF is 3000 bytes, giving 1024, 1024
    // and 952. 1500 CR LF as CR is 1500 bytes, giving 1024 and 476. Empty input still makes one
    // request of 0 bytes.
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
        // The mark and 254 units fill 1020 bytes, so that 1024 falls between the CR and
        // the LF unit.
        {"UTF-32 LF to CR LF across output byte 1024", utf32 + Units32(true, {'\n', 'b'}), EolCrLf,
         utf32 + Units32(true, {'\r', '\n', 'b'}), {1024, 8}},
        {"UTF-32 CR LF pair across input byte 1024", utf32 + Units32(true, {'\r', '\n', 'b'}), EolLf,
         utf32 + Units32(true, {'\n', 'b'}), {1024, 4}},
        {"big-endian UTF-32 CR to CR LF across output byte 1024", utf32BigEndian + Units32(false, {'\r', 'b'}),
         EolCrLf, utf32BigEndian + Units32(false, {'\r', '\n', 'b'}), {1024, 8}},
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
    // Only the second write request is cut to half. Of its 1024 bytes, 512 are taken, and the rest
    // is asked for again as a request of 512.
    ResetScript(CallWrite, 2, Partly);
    Converted result = Convert(input, EolLf);
    // Restored right after the run, so no later test inherits the failing write.
    ResetScript();
    EXPECT_EQ(result.bytes, input);
    // The recorded sizes are the ones asked for: 1024, then 1024 taken in part, then the remaining
    // 512, then 952. Together they make 1024 + 512 + 512 + 952 = 3000 bytes.
    EXPECT_EQ(result.writes, (std::vector<size_t>{1024, 1024, 512, 952}));
    // A continued partial write leaves no I/O error behind.
    EXPECT_EQ(PendingIoError, 0);
}

TEST(Translation, AFileIsFoundAsAskedExactlyWhenConvertingItWouldGiveItBack) {
    // Both checks, the one a run uses and the plain one, against the conversion itself:
    // on random text, and on text converted once already, which is always as asked.
    std::mt19937 random(20261213);
    // CR and LF each appear twice, so they come up more often than the other bytes.
    const std::string alphabet = "\r\n\r\nab\0\x8d"s;
    // The round number picks the start in turn: no mark, the two UTF-16 marks, or the two UTF-32
    // marks.
    const std::string marks[] = {"", "\xFF\xFE", "\xFE\xFF", "\xFF\xFE\0\0"s, "\0\0\xFE\xFF"s};
    for (int32_t eolType : {EolCr, EolLf, EolCrLf}) {
        for (int round = 0; round < 400; ++round) {
            std::string text = marks[round % 5];
            size_t length = random() % 40;
            for (size_t at = 0; at < length; ++at) text += alphabet[random() % alphabet.size()];
            // The converted text is by definition already as asked, so each round checks one input
            // that may need changes and one that must not.
            for (const std::string& input : {text, Convert(text, eolType).bytes}) {
                std::vector<unsigned char> image(input.begin(), input.end());
                // Two zero bytes follow the input in the vector but are not counted in InputSize,
                // so reading up to two bytes past the end stays inside the vector.
                image.resize(input.size() + 2, 0);
                InputImage = image.data();
                InputSize = input.size();
                EolType = eolType;
                bool asAsked = ImageIsAsAsked(), plain = ImageIsAsAskedPlain();
                bool givenBack = Convert(input, eolType).bytes == input;
                // The plain check must say as asked exactly when converting gives the same bytes
                // back.
                ASSERT_EQ(plain, givenBack) << "line end " << eolType << ", input " << testing::PrintToString(input);
                // The check a run uses must agree with the plain one on every input.
                ASSERT_EQ(asAsked, plain) << "line end " << eolType << ", input " << testing::PrintToString(input);
            }
        }
    }
}
