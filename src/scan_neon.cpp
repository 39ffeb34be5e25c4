// The fast scan with 16-byte NEON blocks; every 64-bit ARM processor has NEON. NEON has
// no movemask: shifting each 16-bit lane of the compare result right by 4 and narrowing
// it to 8 bits leaves a 64-bit mask with 4 bits for each byte.
#include <arm_neon.h>

#include "stretches.h"

namespace {

struct NeonBlock {
    static constexpr size_t Size = 16;
    static constexpr unsigned BitsPerByte = 4;
    template <size_t UnitSize>
    static uint64_t LineEndBits(const unsigned char* in, uint16_t cr, uint16_t lf) {
        uint8x16_t block = vld1q_u8(in);
        uint8x16_t hits;
        if constexpr (UnitSize == 1) {
            hits = vorrq_u8(vceqq_u8(block, vdupq_n_u8(static_cast<uint8_t>(cr))),
                            vceqq_u8(block, vdupq_n_u8(static_cast<uint8_t>(lf))));
        } else {
            uint16x8_t units = vreinterpretq_u16_u8(block);
            hits = vreinterpretq_u8_u16(vorrq_u16(vceqq_u16(units, vdupq_n_u16(cr)), vceqq_u16(units, vdupq_n_u16(lf))));
        }
        uint8x8_t nibbles = vshrn_n_u16(vreinterpretq_u16_u8(hits), 4);
        return vget_lane_u64(vreinterpret_u64_u8(nibbles), 0);
    }
};

}  // namespace

void ScanImageNeon() { ScanStretches<NeonBlock>(); }
