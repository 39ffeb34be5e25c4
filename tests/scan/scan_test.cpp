// Every fast scan against the plain one, in bytes and in write requests, and the scan a
// run chooses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "convert.h"
#include "built_scans.h"
#include "scan/scan.h"

using namespace std::string_literals;

void PrintTo(const BuiltScan& built, std::ostream* out) { *out << built.name; }

// Each fast scan against the plain one; a scan this processor cannot run is skipped.
class FastScan : public testing::TestWithParam<BuiltScan> {};

TEST_P(FastScan, GivesThePlainScansBytesAndWriteRequests) {
    const BuiltScan& built = GetParam();
    if (!built.runs) GTEST_SKIP() << "this processor cannot run the " << built.name << " scan";
    std::vector<std::string> inputs;
    std::mt19937 random(20261211);
    // Mostly line ends, so that pairs, lone CRs and lone LFs fall everywhere; and the
    // bytes one above and below CR and LF, which a sloppy byte test mistakes for them.
    const std::string alphabet = "\r\n\r\n\rab\0\x0b\x0c\x0e\x09\x8d\xff"s;
    auto randomText = [&](size_t length) {
        std::string text(length, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        return text;
    };
    for (size_t length = 0; length <= 300; ++length) inputs.push_back(randomText(length));
    for (size_t length = 1800; length <= 2300; length += 7) inputs.push_back(randomText(length));
    inputs.push_back(randomText(70000));
    // A CR LF pair at every offset across the first stretches, so also across their ends.
    for (size_t offset = 0; offset <= 200; ++offset)
        inputs.push_back(std::string(offset, 'x') + "\r\n" + randomText(300));
    // The output's 1024-byte boundary at every place within a line end and a run.
    for (size_t offset = 800; offset <= 1100; ++offset)
        inputs.push_back(std::string(offset, 'y') + "\n\r\n" + std::string(150, 'z') + randomText(400));

    // The same for UTF-16 in both byte orders, from units that are line ends, that only
    // hold a line end's byte, or that are zero.
    const std::vector<uint16_t> unitAlphabet = {0x000D, 0x000A, 0x000D, 0x000A, 'a', 0, 0x0D0A, 0x0A0D,
                                                0x0D00, 0x0A00, 0x0D0D, 0xFFFE};
    auto randomUnits = [&](bool little, size_t count) {
        std::vector<uint16_t> units(count);
        for (uint16_t& unit : units) unit = unitAlphabet[random() % unitAlphabet.size()];
        return Units(little, units);
    };
    for (bool little : {true, false}) {
        const std::string mark = little ? "\xFF\xFE" : "\xFE\xFF";
        const std::string crlf = Units(little, {0x000D, 0x000A}), lf = Units(little, {0x000A});
        for (size_t count = 0; count <= 200; ++count) {
            inputs.push_back(mark + randomUnits(little, count));
            inputs.push_back(mark + randomUnits(little, count) + "\n");  // an odd last byte
        }
        inputs.push_back(mark + randomUnits(little, 35000));
        for (size_t offset = 0; offset <= 100; ++offset)
            inputs.push_back(mark + Units(little, std::vector<uint16_t>(offset, 'x')) + crlf + randomUnits(little, 150));
        for (size_t offset = 400; offset <= 550; ++offset)
            inputs.push_back(mark + Units(little, std::vector<uint16_t>(offset, 'y')) + lf + crlf +
                             Units(little, std::vector<uint16_t>(75, 'z')) + randomUnits(little, 200));
    }

    // And UTF-32, which every fast scan hands whole to the plain loop: the same kinds of
    // units, a last partial unit of 0 to 3 bytes, and the output's 1024-byte boundary
    // between the two units of a CR LF.
    const std::vector<uint32_t> unit32Alphabet = {0x0D, 0x0A, 0x0D, 0x0A, 'a', 0, 0x0000010D, 0x00000A0D,
                                                  0x0D000000, 0x0A000000};
    auto randomUnits32 = [&](bool little, size_t count) {
        std::vector<uint32_t> units(count);
        for (uint32_t& unit : units) unit = unit32Alphabet[random() % unit32Alphabet.size()];
        return Units32(little, units);
    };
    for (bool little : {true, false}) {
        const std::string mark = Units32(little, {0xFEFF});
        for (size_t count = 0; count <= 150; ++count)
            inputs.push_back(mark + randomUnits32(little, count) + std::string("\n\0\0", count % 4));
        inputs.push_back(mark + randomUnits32(little, 18000));
        const std::string lfCrLf = Units32(little, {0x0A, 0x0D, 0x0A});
        for (size_t offset = 245; offset <= 260; ++offset) {
            std::string before = Units32(little, std::vector<uint32_t>(offset, 'y'));
            inputs.push_back(mark + before + lfCrLf + randomUnits32(little, 100));
        }
    }

    for (int32_t eolType : {EolCr, EolLf, EolCrLf}) {
        for (const std::string& input : inputs) {
            Converted plain = Convert(input, eolType, ScanImagePlain);
            Converted fast = Convert(input, eolType, built.scan);
            ASSERT_EQ(fast.bytes, plain.bytes) << "line end " << eolType << ", input " << testing::PrintToString(input);
            ASSERT_EQ(fast.writes, plain.writes) << "line end " << eolType;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachScan, FastScan, testing::ValuesIn(BuiltScans()),
                         [](const testing::TestParamInfo<BuiltScan>& info) { return std::string(info.param.name); });

TEST(ChosenScan, GivesThePlainScansBytes) {
    for (int32_t eolType : {EolCr, EolLf, EolCrLf}) {
        std::string input = "a\r\nb\rc\nd\n\r" + std::string(3000, 'e') + "\r\n";
        EXPECT_EQ(Convert(input, eolType, ScanImage).bytes, Convert(input, eolType, ScanImagePlain).bytes);
    }
}

#if defined(__x86_64__)
TEST(ChosenScan, TheInstructionSetsAreThoseTheProcessorItselfReports) {
    EXPECT_EQ(ProcessorRuns(Sse42AndPopcnt), __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt"));
    EXPECT_EQ(ProcessorRuns(Avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(ProcessorRuns(Avx512ForTheScan),
              __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                  __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2"));
}
#endif
