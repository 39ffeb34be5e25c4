// The fast scan with 32-byte blocks. This file alone is compiled for AVX2, and runs only
// where the processor has it; nothing defined here may be shared with other files, or
// the linker could hand them this copy.
#include <immintrin.h>

#include "stretches.h"

namespace {

struct Avx2Block {
    static constexpr size_t Size = 32;
    static constexpr unsigned BitsPerByte = 1;
    template <size_t UnitSize>
    static uint32_t LineEndBits(const unsigned char* in, uint16_t cr, uint16_t lf) {
        __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
        __m256i hits;
        if constexpr (UnitSize == 1)
            hits = _mm256_or_si256(_mm256_cmpeq_epi8(block, _mm256_set1_epi8(static_cast<char>(cr))),
                                   _mm256_cmpeq_epi8(block, _mm256_set1_epi8(static_cast<char>(lf))));
        else
            hits = _mm256_or_si256(_mm256_cmpeq_epi16(block, _mm256_set1_epi16(static_cast<short>(cr))),
                                   _mm256_cmpeq_epi16(block, _mm256_set1_epi16(static_cast<short>(lf))));
        return static_cast<uint32_t>(_mm256_movemask_epi8(hits));
    }
};

}  // namespace

void ScanImageAvx2() { ScanStretches<Avx2Block>(); }
