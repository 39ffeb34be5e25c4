// The fast scan with 16-byte blocks. Every x86-64 processor has SSE2.
#include <immintrin.h>

#include "stretches.h"

namespace {

// A 16-byte block with one mask bit per byte, so four loads cover a 64-byte stretch.
struct Sse2Block {
    static constexpr size_t Size = 16;
    static constexpr unsigned BitsPerByte = 1;
    template <size_t UnitSize>
    static uint32_t LineEndBits(const unsigned char* in, uint16_t cr, uint16_t lf) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i hits;
        if constexpr (UnitSize == 1)
            hits = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(cr))),
                                _mm_cmpeq_epi8(block, _mm_set1_epi8(static_cast<char>(lf))));
        else
            hits = _mm_or_si128(_mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(cr))),
                                _mm_cmpeq_epi16(block, _mm_set1_epi16(static_cast<short>(lf))));
        // A 16-bit compare sets both bytes of a matching unit, so both of its mask bits are set,
        // as the Block contract asks; only the low 16 bits can be nonzero.
        return static_cast<uint16_t>(_mm_movemask_epi8(hits));
    }
};

}  // namespace

void ScanImageSse2() { ScanStretches<Sse2Block>(); }
