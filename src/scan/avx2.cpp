// The branch-free scan with AVX2: 32-byte compares find the line ends, and table-driven
// byte shuffles drop or insert units, 8 bytes at a time. This file alone is compiled for
// AVX2, and runs only where the processor has it.
#include "blocks.h"
#include "sse_lane.h"

namespace {

template <size_t UnitSize>
__m256i Splat256(uint16_t value) {
    if constexpr (UnitSize == 1) return _mm256_set1_epi8(static_cast<char>(value));
    else return _mm256_set1_epi16(static_cast<short>(value));
}

struct Avx2Kernel : TableShuffles<SseLane> {
    template <size_t UnitSize>
    static void Masks(const unsigned char* in, uint16_t cr, uint16_t lf, uint64_t& crBits, uint64_t& lfBits) {
        __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
        __m256i crs = Splat256<UnitSize>(cr), lfs = Splat256<UnitSize>(lf);
        if constexpr (UnitSize == 1) {
            crBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, crs))) |
                     static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, crs)))) << 32;
            lfBits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(first, lfs))) |
                     static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(second, lfs)))) << 32;
        } else {
            // Packed to a byte each (which mixes the two 128-bit halves, put back in order
            // by the permute), 32 units give 32 bits.
            auto unitBits = [&](__m256i value) {
                __m256i packed = _mm256_packs_epi16(_mm256_cmpeq_epi16(first, value), _mm256_cmpeq_epi16(second, value));
                return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(packed, 0xD8)));
            };
            crBits = unitBits(crs);
            lfBits = unitBits(lfs);
        }
    }
};

}  // namespace

void ScanImageAvx2() { ScanBlocks<Avx2Kernel>(); }
