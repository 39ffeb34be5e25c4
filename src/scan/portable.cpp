// The fast scan in plain C++, for processors without a scan of their own: 8 bytes at a
// time in a 64-bit word. It is built and tested on every processor.
#include <bit>
#include <cstring>

#include "stretches.h"

namespace {

struct WordBlock {
    static constexpr size_t Size = 8;
    static constexpr unsigned BitsPerByte = 1;

    // The first byte in memory in the low bits, whatever the processor's byte order.
    static uint64_t Load(const unsigned char* in) {
        uint64_t word;
        memcpy(&word, in, sizeof word);
        if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
        return word;
    }

    // The top bit set in each unit of word that is zero, and nothing else. Unlike the
    // shorter test for "some unit is zero", no borrow runs from one unit into the next.
    template <size_t UnitSize>
    static uint64_t ZeroUnits(uint64_t word) {
        constexpr uint64_t LowBits = UnitSize == 1 ? 0x7f7f7f7f7f7f7f7fULL : 0x7fff7fff7fff7fffULL;
        return ~(((word & LowBits) + LowBits) | word | LowBits);
    }

    template <size_t UnitSize>
    static uint32_t LineEndBits(const unsigned char* in, uint16_t cr, uint16_t lf) {
        constexpr uint64_t EachUnit = UnitSize == 1 ? 0x0101010101010101ULL : 0x0001000100010001ULL;
        uint64_t word = Load(in);
        uint64_t hits = ZeroUnits<UnitSize>(word ^ (cr * EachUnit)) | ZeroUnits<UnitSize>(word ^ (lf * EachUnit));
        // Moved down to bit 0 of its first byte, each hit is bit 8k for byte k; the
        // product takes bit 8k to bit 56 + k, and nothing else reaches the top byte.
        return static_cast<uint32_t>(((hits >> (8 * UnitSize - 1)) * 0x0102040810204080ULL) >> 56);
    }
};

}  // namespace

void ScanImagePortable() { ScanStretches<WordBlock>(); }
