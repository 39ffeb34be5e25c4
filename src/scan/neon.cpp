// The branch-free scan with NEON, which every 64-bit ARM processor has: 16-byte
// compares find the line ends, and table-driven byte shuffles (TBL) drop or insert
// units, 8 bytes at a time. NEON has no movemask: the compare results are masked to one
// bit per byte and summed pairwise until each byte holds the bits of 8.
#include <arm_neon.h>

#include "blocks.h"
#include "shuffle_tables.h"

namespace {

const uint8x16_t BitOfEachByte = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};

// The NEON register as a lane of the table shuffles.
struct NeonLane {
    using Vector = uint8x16_t;

    static Vector Load(const unsigned char* in) { return vld1q_u8(in); }

    template <size_t UnitSize>
    static Vector Splat(uint16_t value) {
        if constexpr (UnitSize == 1) return vdupq_n_u8(static_cast<uint8_t>(value));
        else return vreinterpretq_u8_u16(vdupq_n_u16(value));
    }

    template <size_t UnitSize>
    static Vector Swap(Vector bytes, uint16_t from, uint16_t to) {
        Vector hits;
        if constexpr (UnitSize == 1) hits = vceqq_u8(bytes, vdupq_n_u8(static_cast<uint8_t>(from)));
        else hits = vreinterpretq_u8_u16(vceqq_u16(vreinterpretq_u16_u8(bytes), vdupq_n_u16(from)));
        return vbslq_u8(hits, Splat<UnitSize>(to), bytes);
    }

    template <size_t UnitSize>
    static Vector Pairs(uint16_t first, uint16_t second) {
        if constexpr (UnitSize == 1) return vreinterpretq_u8_u16(vdupq_n_u16(static_cast<uint16_t>(first | second << 8)));
        else return vreinterpretq_u8_u32(vdupq_n_u32(first | static_cast<uint32_t>(second) << 16));
    }

    static Vector Entry(const ShuffleTable& table, uint32_t mask) { return vld1q_u8(table[mask].data()); }
    static Vector Pick(Vector bytes, Vector entry) { return vqtbl1q_u8(bytes, entry); }
    static Vector Add(Vector a, Vector b) { return vaddq_u8(a, b); }
    static Vector Low(Vector bytes, Vector fill) { return vcombine_u8(vget_low_u8(bytes), vget_low_u8(fill)); }
    static Vector High(Vector bytes, Vector fill) { return vcombine_u8(vget_high_u8(bytes), vget_low_u8(fill)); }
    static void StoreHalf(unsigned char* out, Vector v) { vst1_u8(out, vget_low_u8(v)); }
    static void Store(unsigned char* out, Vector v) { vst1q_u8(out, v); }
};

struct NeonKernel : TableShuffles<NeonLane> {
    template <size_t UnitSize>
    static void Masks(const unsigned char* in, uint16_t cr, uint16_t lf, uint64_t& crBits, uint64_t& lfBits) {
        uint8x16_t lanes[4] = {vld1q_u8(in), vld1q_u8(in + 16), vld1q_u8(in + 32), vld1q_u8(in + 48)};
        auto bitsOf = [&](uint16_t value) -> uint64_t {
            if constexpr (UnitSize == 1) {
                uint8x16_t hits[4];
                for (size_t lane = 0; lane < 4; ++lane)
                    hits[lane] = vandq_u8(vceqq_u8(lanes[lane], NeonLane::Splat<1>(value)), BitOfEachByte);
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
};

}  // namespace

void ScanImageNeon() { ScanBlocks<NeonKernel>(); }
