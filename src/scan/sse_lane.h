/*
 * Presents 128-bit SSE registers through the operations the table-driven shuffles use: loads,
 * splats of a unit, value swaps, repeated pairs, table rows picked by mask, byte shuffles through
 * them, and full or 8-byte stores. The templated members take UnitSize to choose 8- or 16-bit
 * elements, so one struct serves both unit widths.
 */
#pragma once
// The SSE register as a lane of the table shuffles, for the x86 scans without a compress.
// Needs SSSE3, SSE4.1 and POPCNT; included by each such scan file, compiled for its own
// instruction set.
#include <immintrin.h>

#include "shuffle_tables.h"

namespace {

struct SseLane {
    using Vector = __m128i;

    static Vector Load(const unsigned char* in) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)); }

    template <size_t UnitSize>
    static Vector Splat(uint16_t value) {
        if constexpr (UnitSize == 1) return _mm_set1_epi8(static_cast<char>(value));
        else return _mm_set1_epi16(static_cast<short>(value));
    }

    template <size_t UnitSize>
    static Vector Swap(Vector bytes, uint16_t from, uint16_t to) {
        // Compares set every byte of a matching unit, so blendv, which chooses each byte by its
        // top bit, replaces whole units of from with to.
        Vector hits = UnitSize == 1 ? _mm_cmpeq_epi8(bytes, Splat<1>(from)) : _mm_cmpeq_epi16(bytes, Splat<2>(from));
        return _mm_blendv_epi8(bytes, Splat<UnitSize>(to), hits);
    }

    template <size_t UnitSize>
    static Vector Pairs(uint16_t first, uint16_t second) {
        if constexpr (UnitSize == 1) return _mm_set1_epi16(static_cast<short>(first | second << 8));
        else return _mm_set1_epi32(static_cast<int>(first | static_cast<uint32_t>(second) << 16));
    }

    static Vector Entry(const ShuffleTable& table, uint32_t mask) {
        // An aligned load: each row is 16 bytes of a 16-byte-aligned table, and mask must be below
        // 256.
        return _mm_load_si128(reinterpret_cast<const __m128i*>(table[mask].data()));
    }
    static Vector Pick(Vector bytes, Vector entry) { return _mm_shuffle_epi8(bytes, entry); }
    static Vector Add(Vector a, Vector b) { return _mm_add_epi8(a, b); }
    static Vector Low(Vector bytes, Vector fill) { return _mm_unpacklo_epi64(bytes, fill); }
    static Vector High(Vector bytes, Vector fill) { return _mm_unpackhi_epi64(bytes, fill); }
    static void StoreHalf(unsigned char* out, Vector v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v); }
    static void Store(unsigned char* out, Vector v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v); }
};

}  // namespace
