// The branch-free scan with 16-byte SSE registers and table-driven byte shuffles, for
// every x86-64 processor of the last fifteen years (SSE4.2 and POPCNT, the second level
// of x86-64). This file alone is compiled for it, and runs only where the processor has it.
#include "blocks.h"
#include "sse_lane.h"

namespace {

struct Sse4Kernel : TableShuffles<SseLane> {
    template <size_t UnitSize>
    static void Masks(const unsigned char* in, uint16_t cr, uint16_t lf, uint64_t& crBits, uint64_t& lfBits) {
        __m128i crs = SseLane::Splat<UnitSize>(cr), lfs = SseLane::Splat<UnitSize>(lf);
        crBits = lfBits = 0;
        for (size_t half = 0; half < 2; ++half) {
            __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32 * half));
            __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32 * half + 16));
            uint64_t crHalf, lfHalf;
            if constexpr (UnitSize == 1) {
                crHalf = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, crs)) |
                                               _mm_movemask_epi8(_mm_cmpeq_epi8(second, crs)) << 16);
                lfHalf = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(first, lfs)) |
                                               _mm_movemask_epi8(_mm_cmpeq_epi8(second, lfs)) << 16);
            } else {
                // Packed to a byte each, 16 units give 16 bits.
                crHalf = static_cast<uint16_t>(
                    _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(first, crs), _mm_cmpeq_epi16(second, crs))));
                lfHalf = static_cast<uint16_t>(
                    _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(first, lfs), _mm_cmpeq_epi16(second, lfs))));
            }
            crBits |= crHalf << (32 / UnitSize * half);
            lfBits |= lfHalf << (32 / UnitSize * half);
        }
    }
};

}  // namespace

void ScanImageSse4() { ScanBlocks<Sse4Kernel>(); }
