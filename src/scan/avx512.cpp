// The branch-free scan with AVX-512: a block is one 64-byte register, and its masks come
// straight from the compares. To drop units, VBMI2's compress packs the kept ones in the
// register; to insert, each unit is paired with a copy of the LF (a VBMI permute) and
// the copies not wanted are compressed away, BMI2's bit deposit making their mask. Each
// result goes out in one plain store of the whole register: on an AMD EPYC with
// AVX-512, a store masked to the bytes that count made inserting a fifth slower. This
// file alone is compiled for these instruction sets, and runs only where the processor
// has them all.
#include <array>
#include <immintrin.h>

#include "blocks.h"

namespace {

// For each half of a block, the pairing of its units (indices below the register's size)
// with the unit to insert (indices from it on), as bytes or 16-bit lanes.
template <size_t UnitSize>
constexpr std::array<std::array<uint8_t, 64>, 2> MakePairings() {
    std::array<std::array<uint8_t, 64>, 2> pairings{};
    constexpr unsigned Lanes = 64 / UnitSize;
    for (unsigned half = 0; half < 2; ++half) {
        for (unsigned lane = 0; lane < Lanes; ++lane) {
            unsigned index = lane % 2 == 0 ? half * Lanes / 2 + lane / 2 : Lanes;
            for (unsigned byte = 0; byte < UnitSize; ++byte)
                pairings[half][lane * UnitSize + byte] = static_cast<uint8_t>(byte == 0 ? index : 0);
        }
    }
    return pairings;
}

template <size_t UnitSize>
alignas(64) constexpr std::array<std::array<uint8_t, 64>, 2> Pairings = MakePairings<UnitSize>();

struct Avx512Kernel {
    // Each store is a whole register, of which the bytes past what the block yields are
    // written over by the next block.
    static constexpr size_t Overrun = 64;

    template <size_t UnitSize>
    static void Masks(const unsigned char* in, uint16_t cr, uint16_t lf, uint64_t& crBits, uint64_t& lfBits) {
        __m512i block = _mm512_loadu_si512(in);
        if constexpr (UnitSize == 1) {
            crBits = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(static_cast<char>(cr)));
            lfBits = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(static_cast<char>(lf)));
        } else {
            crBits = _mm512_cmpeq_epi16_mask(block, _mm512_set1_epi16(static_cast<short>(cr)));
            lfBits = _mm512_cmpeq_epi16_mask(block, _mm512_set1_epi16(static_cast<short>(lf)));
        }
    }

    template <size_t UnitSize>
    static void Drop(unsigned char* out, const unsigned char* in, uint64_t keep, uint16_t from, uint16_t to) {
        __m512i block = _mm512_loadu_si512(in);
        __m512i kept;
        if constexpr (UnitSize == 1) {
            __mmask64 hits = _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8(static_cast<char>(from)));
            block = _mm512_mask_blend_epi8(hits, block, _mm512_set1_epi8(static_cast<char>(to)));
            kept = _mm512_maskz_compress_epi8(keep, block);
        } else {
            __mmask32 hits = _mm512_cmpeq_epi16_mask(block, _mm512_set1_epi16(static_cast<short>(from)));
            block = _mm512_mask_blend_epi16(hits, block, _mm512_set1_epi16(static_cast<short>(to)));
            kept = _mm512_maskz_compress_epi16(static_cast<__mmask32>(keep), block);
        }
        _mm512_storeu_si512(out, kept);
    }

    // Half a block, 32 bytes, grows to at most 64: one register. Each unit is paired
    // with a copy of the unit to insert, and the copies that are not wanted are dropped.
    template <size_t UnitSize>
    static size_t InsertHalf(unsigned char* out, __m512i block, __m512i pairing, uint64_t after, uint16_t inserted) {
        __m512i paired;
        if constexpr (UnitSize == 1) {
            paired = _mm512_permutex2var_epi8(block, pairing, _mm512_set1_epi8(static_cast<char>(inserted)));
            uint64_t places = _pdep_u64(after, 0xAAAAAAAAAAAAAAAAULL) | 0x5555555555555555ULL;
            paired = _mm512_maskz_compress_epi8(places, paired);
        } else {
            paired = _mm512_permutex2var_epi16(block, pairing, _mm512_set1_epi16(static_cast<short>(inserted)));
            uint32_t places = _pdep_u32(static_cast<uint32_t>(after), 0xAAAAAAAAu) | 0x55555555u;
            paired = _mm512_maskz_compress_epi16(places, paired);
        }
        size_t length = UnitSize * (32 / UnitSize + static_cast<size_t>(__builtin_popcountll(after)));
        _mm512_storeu_si512(out, paired);
        return length;
    }

    // A lone line end becomes a CR, which then gets its LF like any unit to insert after.
    template <size_t UnitSize>
    static void Insert(unsigned char* out, const unsigned char* in, uint64_t lone, uint16_t cr, uint16_t lf) {
        constexpr unsigned HalfUnits = 32 / UnitSize;
        constexpr uint64_t HalfMask = (uint64_t{1} << HalfUnits) - 1;
        const __m512i firstPairing = _mm512_load_si512(Pairings<UnitSize>[0].data());
        const __m512i secondPairing = _mm512_load_si512(Pairings<UnitSize>[1].data());
        __m512i block = _mm512_loadu_si512(in);
        if constexpr (UnitSize == 1)
            block = _mm512_mask_blend_epi8(lone, block, _mm512_set1_epi8(static_cast<char>(cr)));
        else
            block = _mm512_mask_blend_epi16(static_cast<__mmask32>(lone), block,
                                            _mm512_set1_epi16(static_cast<short>(cr)));
        size_t first = InsertHalf<UnitSize>(out, block, firstPairing, lone & HalfMask, lf);
        InsertHalf<UnitSize>(out + first, block, secondPairing, lone >> HalfUnits, lf);
    }
};

}  // namespace

void ScanImageAvx512() { ScanBlocks<Avx512Kernel>(); }
