// The branch-free scan with AVX-512: a block is one 64-byte register, its masks come
// straight from the compares, and the compress and expand instructions of VBMI2 drop or
// insert units in a register, which a plain store then writes out. Where line ends are
// inserted, the places of the original units among the output's are worked out with
// BMI2's bit deposit and extract. This file alone is compiled for these instruction sets,
// and runs only where the processor has them all.
#include <immintrin.h>

#include "blocks.h"

namespace {

struct Avx512Kernel {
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
    static size_t Drop(unsigned char* out, const unsigned char* in, uint64_t replace, uint16_t value, uint64_t keep) {
        __m512i block = _mm512_loadu_si512(in);
        __m512i kept;
        if constexpr (UnitSize == 1) {
            block = _mm512_mask_blend_epi8(replace, block, _mm512_set1_epi8(static_cast<char>(value)));
            kept = _mm512_maskz_compress_epi8(keep, block);
        } else {
            block = _mm512_mask_blend_epi16(static_cast<__mmask32>(replace), block,
                                            _mm512_set1_epi16(static_cast<short>(value)));
            kept = _mm512_maskz_compress_epi16(static_cast<__mmask32>(keep), block);
        }
        _mm512_storeu_si512(out, kept);
        return UnitSize * static_cast<size_t>(__builtin_popcountll(keep));
    }

    // Half a block, 32 bytes, grows to at most 64: one register. Each unit is given two
    // places, itself and what may follow it; squeezing out the followers that are not
    // there leaves one bit per output unit that tells whether it is an original unit.
    template <size_t UnitSize>
    static size_t InsertHalf(unsigned char* out, const unsigned char* in, uint64_t replace, uint16_t value,
                             uint64_t after, uint16_t inserted) {
        __m512i half = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in)));
        size_t units;
        if constexpr (UnitSize == 1) {
            uint64_t places = _pdep_u64(after, 0xAAAAAAAAAAAAAAAAULL) | 0x5555555555555555ULL;
            uint64_t originals = _pext_u64(0x5555555555555555ULL, places);
            half = _mm512_mask_blend_epi8(replace, half, _mm512_set1_epi8(static_cast<char>(value)));
            half = _mm512_mask_expand_epi8(_mm512_set1_epi8(static_cast<char>(inserted)), originals, half);
            units = 32;
        } else {
            uint32_t places = _pdep_u32(static_cast<uint32_t>(after), 0xAAAAAAAAu) | 0x55555555u;
            uint32_t originals = _pext_u32(0x55555555u, places);
            half = _mm512_mask_blend_epi16(static_cast<__mmask32>(replace), half,
                                           _mm512_set1_epi16(static_cast<short>(value)));
            half = _mm512_mask_expand_epi16(_mm512_set1_epi16(static_cast<short>(inserted)), originals, half);
            units = 16;
        }
        _mm512_storeu_si512(out, half);
        return UnitSize * (units + static_cast<size_t>(__builtin_popcountll(after)));
    }

    template <size_t UnitSize>
    static size_t Insert(unsigned char* out, const unsigned char* in, uint64_t replace, uint16_t value,
                         uint64_t after, uint16_t inserted) {
        constexpr unsigned HalfUnits = 32 / UnitSize;
        constexpr uint64_t HalfMask = (uint64_t{1} << HalfUnits) - 1;
        size_t first = InsertHalf<UnitSize>(out, in, replace & HalfMask, value, after & HalfMask, inserted);
        return first + InsertHalf<UnitSize>(out + first, in + 32, replace >> HalfUnits, value, after >> HalfUnits,
                                            inserted);
    }
};

}  // namespace

void ScanImageAvx512() { ScanBlocks<Avx512Kernel>(); }
