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

    // 0x80 in each byte of word that is zero, 0 in every other byte. Unlike the shorter
    // test for "some byte is zero", no borrow runs from one byte into the next.
    static uint64_t ZeroBytes(uint64_t word) {
        constexpr uint64_t Low7 = 0x7f7f7f7f7f7f7f7fULL;
        return ~(((word & Low7) + Low7) | word | Low7);
    }

    static uint32_t LineEndBits(const unsigned char* in) {
        constexpr uint64_t EachByte = 0x0101010101010101ULL;
        uint64_t word = Load(in);
        uint64_t hits = ZeroBytes(word ^ ('\r' * EachByte)) | ZeroBytes(word ^ ('\n' * EachByte));
        // Bit 0 of byte k moves to bit 56 + k, and nothing else reaches the top byte.
        return static_cast<uint32_t>(((hits >> 7) * 0x0102040810204080ULL) >> 56);
    }
};

}  // namespace

void ScanImagePortable() { ScanStretches<WordBlock>(); }
