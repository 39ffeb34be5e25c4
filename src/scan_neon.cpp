// The branch-free scan with NEON, which every 64-bit ARM processor has: 16-byte
// compares find the line ends, and table-driven byte shuffles (TBL) drop or insert
// units, 8 bytes at a time. NEON has no movemask: the compare results are masked to one
// bit per byte and summed pairwise until each byte holds the bits of 8.
#include <arm_neon.h>

#include "blocks.h"
#include "shuffle_tables.h"

namespace {

const uint8x16_t BitOfEachByte = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

template <size_t UnitSize>
uint8x16_t Splat(uint16_t value) {
    if constexpr (UnitSize == 1) return vdupq_n_u8(static_cast<uint8_t>(value));
    else return vreinterpretq_u8_u16(vdupq_n_u16(value));
}

// Bit i of bits set, for each unit i of a 16-byte lane: all bits of the unit.
template <size_t UnitSize>
uint8x16_t LaneMask(uint32_t bits) {
    if constexpr (UnitSize == 1) {
        const uint8x16_t spread = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
        return vtstq_u8(vqtbl1q_u8(vreinterpretq_u8_u16(vdupq_n_u16(static_cast<uint16_t>(bits))), spread),
                        BitOfEachByte);
    } else {
        const uint16x8_t select = {1, 2, 4, 8, 16, 32, 64, 128};
        return vreinterpretq_u8_u16(vtstq_u16(vdupq_n_u16(static_cast<uint16_t>(bits)), select));
    }
}

uint8x16_t Entry(const ShuffleTable& table, uint32_t mask) { return vld1q_u8(table[mask].data()); }

struct NeonKernel {
    // A group is stored whole: its last store may run 8 bytes past what it yields.
    static constexpr size_t Overrun = 8;

    static constexpr unsigned LaneUnits(size_t unitSize) { return 16 / static_cast<unsigned>(unitSize); }

    template <size_t UnitSize>
    static void Masks(const unsigned char* in, uint16_t cr, uint16_t lf, uint64_t& crBits, uint64_t& lfBits) {
        uint8x16_t lanes[4] = {vld1q_u8(in), vld1q_u8(in + 16), vld1q_u8(in + 32), vld1q_u8(in + 48)};
        auto bitsOf = [&](uint16_t value) -> uint64_t {
            if constexpr (UnitSize == 1) {
                uint8x16_t hits[4];
                for (size_t lane = 0; lane < 4; ++lane)
                    hits[lane] = vandq_u8(vceqq_u8(lanes[lane], Splat<1>(value)), BitOfEachByte);
                uint8x16_t sums = vpaddq_u8(vpaddq_u8(hits[0], hits[1]), vpaddq_u8(hits[2], hits[3]));
                sums = vpaddq_u8(sums, sums);
                return vgetq_lane_u64(vreinterpretq_u64_u8(sums), 0);
            } else {
                // Narrowed to a byte each, 16 units fill a register.
                uint8x16_t hits[2];
                for (size_t pair = 0; pair < 2; ++pair) {
                    uint16x8_t first = vceqq_u16(vreinterpretq_u16_u8(lanes[2 * pair]), vdupq_n_u16(value));
                    uint16x8_t second = vceqq_u16(vreinterpretq_u16_u8(lanes[2 * pair + 1]), vdupq_n_u16(value));
                    hits[pair] = vandq_u8(vcombine_u8(vmovn_u16(first), vmovn_u16(second)), BitOfEachByte);
                }
                uint8x16_t sums = vpaddq_u8(hits[0], hits[1]);
                sums = vpaddq_u8(sums, sums);
                sums = vpaddq_u8(sums, sums);
                return vgetq_lane_u32(vreinterpretq_u32_u8(sums), 0);
            }
        };
        crBits = bitsOf(cr);
        lfBits = bitsOf(lf);
    }

    template <size_t UnitSize>
    static void Drop(unsigned char* out, const unsigned char* in, uint64_t replace, uint16_t value, uint64_t keep) {
        constexpr unsigned Units = LaneUnits(UnitSize), GroupUnits = Units / 2;
        constexpr uint32_t GroupMask = (1u << GroupUnits) - 1, LaneBits = (1u << Units) - 1;
        for (size_t lane = 0; lane < 4; ++lane) {
            auto laneReplace = static_cast<uint32_t>(replace >> (Units * lane)) & LaneBits;
            auto laneKeep = static_cast<uint32_t>(keep >> (Units * lane)) & LaneBits;
            uint8x16_t bytes = vbslq_u8(LaneMask<UnitSize>(laneReplace), Splat<UnitSize>(value), vld1q_u8(in + 16 * lane));
            uint32_t low = laneKeep & GroupMask, high = laneKeep >> GroupUnits;
            vst1_u8(out, vget_low_u8(vqtbl1q_u8(bytes, Entry(DropTable<UnitSize>, low))));
            out += UnitSize * static_cast<size_t>(__builtin_popcount(low));
            uint8x16_t highEntry = vaddq_u8(Entry(DropTable<UnitSize>, high), vdupq_n_u8(8));
            vst1_u8(out, vget_low_u8(vqtbl1q_u8(bytes, highEntry)));
            out += UnitSize * static_cast<size_t>(__builtin_popcount(high));
        }
    }

    template <size_t UnitSize>
    static void Insert(unsigned char* out, const unsigned char* in, uint64_t replace, uint16_t value,
                         uint64_t after, uint16_t inserted) {
        constexpr unsigned Units = LaneUnits(UnitSize), GroupUnits = Units / 2;
        constexpr uint32_t GroupMask = (1u << GroupUnits) - 1, LaneBits = (1u << Units) - 1;
        uint8x8_t fill = vget_low_u8(Splat<UnitSize>(inserted));
        for (size_t lane = 0; lane < 4; ++lane) {
            auto laneReplace = static_cast<uint32_t>(replace >> (Units * lane)) & LaneBits;
            auto laneAfter = static_cast<uint32_t>(after >> (Units * lane)) & LaneBits;
            uint8x16_t bytes = vbslq_u8(LaneMask<UnitSize>(laneReplace), Splat<UnitSize>(value), vld1q_u8(in + 16 * lane));
            uint32_t low = laneAfter & GroupMask, high = laneAfter >> GroupUnits;
            // Each group's 8 bytes, then 8 bytes of the unit to insert, for its entry to pick from.
            vst1q_u8(out, vqtbl1q_u8(vcombine_u8(vget_low_u8(bytes), fill), Entry(InsertTable<UnitSize>, low)));
            out += UnitSize * (GroupUnits + static_cast<size_t>(__builtin_popcount(low)));
            vst1q_u8(out, vqtbl1q_u8(vcombine_u8(vget_high_u8(bytes), fill), Entry(InsertTable<UnitSize>, high)));
            out += UnitSize * (GroupUnits + static_cast<size_t>(__builtin_popcount(high)));
        }
    }
};

}  // namespace

void ScanImageNeon() { ScanBlocks<NeonKernel>(); }
