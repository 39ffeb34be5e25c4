#pragma once
// Dropping and inserting units with the SSSE3 byte shuffle, 8 bytes of input at a time,
// for the x86 scans without a compress: each group of 8 bytes goes through the table
// entry of its mask and is stored whole; the output moves on by the bytes that count.
// Needs SSE4.1 and POPCNT besides; included by each such scan file, compiled for its own
// instruction set.
#include <immintrin.h>

#include "shuffle_tables.h"

namespace {

// Bit i of bits set, for each unit i of a 16-byte lane: all bits of the unit.
template <size_t UnitSize>
__m128i LaneMask(uint32_t bits) {
    if constexpr (UnitSize == 1) {
        __m128i spread = _mm_shuffle_epi8(_mm_set1_epi16(static_cast<short>(bits)),
                                          _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
        __m128i select = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
        return _mm_cmpeq_epi8(_mm_and_si128(spread, select), select);
    } else {
        __m128i select = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
        return _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<short>(bits)), select), select);
    }
}

// Where mask is set, value; elsewhere bytes.
__m128i Blend(__m128i bytes, __m128i value, __m128i mask) { return _mm_blendv_epi8(bytes, value, mask); }

template <size_t UnitSize>
__m128i Splat(uint16_t value) {
    if constexpr (UnitSize == 1) return _mm_set1_epi8(static_cast<char>(value));
    else return _mm_set1_epi16(static_cast<short>(value));
}

__m128i Entry(const ShuffleTable& table, uint32_t mask) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(table[mask].data()));
}

struct X86Shuffles {
    // A group is stored whole: its last store may run 8 bytes past what it yields.
    static constexpr size_t Overrun = 8;

    static constexpr unsigned LaneUnits(size_t unitSize) { return 16 / static_cast<unsigned>(unitSize); }

    template <size_t UnitSize>
    static void Drop(unsigned char* out, const unsigned char* in, uint64_t replace, uint16_t value, uint64_t keep) {
        constexpr unsigned Units = LaneUnits(UnitSize), GroupUnits = Units / 2;
        constexpr uint32_t GroupMask = (1u << GroupUnits) - 1, LaneBits = (1u << Units) - 1;
        for (size_t lane = 0; lane < 4; ++lane) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * lane));
            auto laneReplace = static_cast<uint32_t>(replace >> (Units * lane)) & LaneBits;
            auto laneKeep = static_cast<uint32_t>(keep >> (Units * lane)) & LaneBits;
            bytes = Blend(bytes, Splat<UnitSize>(value), LaneMask<UnitSize>(laneReplace));
            uint32_t low = laneKeep & GroupMask, high = laneKeep >> GroupUnits;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, Entry(DropTable<UnitSize>, low)));
            out += UnitSize * static_cast<size_t>(__builtin_popcount(low));
            __m128i highEntry = _mm_add_epi8(Entry(DropTable<UnitSize>, high), _mm_set1_epi8(8));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, highEntry));
            out += UnitSize * static_cast<size_t>(__builtin_popcount(high));
        }
    }

    template <size_t UnitSize>
    static void Insert(unsigned char* out, const unsigned char* in, uint64_t replace, uint16_t value,
                         uint64_t after, uint16_t inserted) {
        constexpr unsigned Units = LaneUnits(UnitSize), GroupUnits = Units / 2;
        constexpr uint32_t GroupMask = (1u << GroupUnits) - 1, LaneBits = (1u << Units) - 1;
        __m128i fill = Splat<UnitSize>(inserted);
        for (size_t lane = 0; lane < 4; ++lane) {
            __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * lane));
            auto laneReplace = static_cast<uint32_t>(replace >> (Units * lane)) & LaneBits;
            auto laneAfter = static_cast<uint32_t>(after >> (Units * lane)) & LaneBits;
            bytes = Blend(bytes, Splat<UnitSize>(value), LaneMask<UnitSize>(laneReplace));
            uint32_t low = laneAfter & GroupMask, high = laneAfter >> GroupUnits;
            // Each group's 8 bytes, then 8 bytes of the unit to insert, for its entry to pick from.
            __m128i lowGroup = _mm_unpacklo_epi64(bytes, fill), highGroup = _mm_unpackhi_epi64(bytes, fill);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(lowGroup, Entry(InsertTable<UnitSize>, low)));
            out += UnitSize * (GroupUnits + static_cast<size_t>(__builtin_popcount(low)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(highGroup, Entry(InsertTable<UnitSize>, high)));
            out += UnitSize * (GroupUnits + static_cast<size_t>(__builtin_popcount(high)));
        }
    }
};

}  // namespace
