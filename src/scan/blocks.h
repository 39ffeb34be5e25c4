#pragma once
// The branch-free scan, written once for any instruction set that can rewrite a block
// of 64 input bytes at a time, for both widths of text unit: single bytes, and the
// 16-bit units of a UTF-16 file. Each scan file includes this and builds its own copy
// for the instruction set it is compiled for; everything here stays inside an unnamed
// namespace, so that no copy built for one instruction set can stand in for another's at
// link time.
//
// A block is decided whole, with no branch that depends on where its line ends are, so
// the cost does not grow with their number. From the masks of its CR and LF units:
// - to write CR or LF, every line end's first unit becomes the selected one, and the
//   LF of each CR LF pair is dropped (a compress);
// - to write CR LF, every lone CR and every lone LF becomes the pair CR LF (an expand).
// Blocks follow each other at a fixed stride, so that where the next one starts never
// waits for this one's masks; the one thing passed on is whether a block ended with a
// CR, whose LF may begin the next.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scan.h"

namespace {

// Kernel is an instruction set's way to rewrite one block:
//   Masks<UnitSize>(in, cr, lf, crBits, lfBits)
//       one bit per unit of the 64 bytes at in: the units equal to cr, and to lf;
//   Drop<UnitSize>(out, in, keep, from, to)
//       writes the block's units that are in keep, those equal to from made to;
//   Insert<UnitSize>(out, in, lone, cr, lf)
//       writes the block's units, each one in lone made the pair cr, lf;
//   Overrun
//       how far its stores may run past the bytes the block yields.
// Unit values are read with the first byte low: a big-endian CR is 0x0D00.
template <class Kernel, size_t UnitSize>
struct BlockScan {
    static constexpr size_t Size = 64;
    static constexpr size_t Units = Size / UnitSize;
    static_assert(2 * Size + Kernel::Overrun <= OutBufferSlack, "a block's output fits past the buffer's end");
    static constexpr uint64_t AllUnits = Units == 64 ? ~uint64_t{0} : (uint64_t{1} << Units) - 1;

    static uint16_t UnitAt(const unsigned char* in) {
        if constexpr (UnitSize == 1) return in[0];
        else return static_cast<uint16_t>(in[0] | in[1] << 8);
    }

    // What to do with one block, decided from its masks alone.
    struct Plan {
        bool insert;        // lone line ends grow to CR LF, rather than paired LFs dropped
        uint64_t units;     // the units to keep, or the lone line ends
        size_t back;        // bytes of the previous output to write over
        size_t length;      // the bytes the block yields, from where it starts
    };

    // Plans the block at in. carry is 1 when the previous block ended with a CR, whose
    // LF, if it is this block's first unit, belongs to that line end; it is set for the
    // next block.
    static Plan Decide(const unsigned char* in, uint16_t cr, uint16_t lf, bool toCrLf, uint64_t& carry) {
        uint64_t crBits, lfBits;
        Kernel::template Masks<UnitSize>(in, cr, lf, crBits, lfBits);
        uint64_t afterCr = (crBits << 1) | carry;
        carry = crBits >> (Units - 1);
        uint64_t pairedLf = lfBits & afterCr;
        if (!toCrLf) {
            // Every line end but a pair's LF is kept, and becomes the selected unit.
            uint64_t keep = ~pairedLf & AllUnits;
            return {false, keep, 0, UnitSize * static_cast<size_t>(__builtin_popcountll(keep))};
        }
        // A lone CR and a lone LF become CR LF; a pair stays as it is. The block's last
        // CR counts as lone whatever comes next: when that is an LF, the next block
        // writes it over the LF this one gave the CR.
        uint64_t lone = (crBits & ~(lfBits >> 1)) | (lfBits & ~afterCr);
        return {true, lone, UnitSize * (pairedLf & 1), Size + UnitSize * static_cast<size_t>(__builtin_popcountll(lone))};
    }

    // Writes the planned block at out, which is where it starts; returns where it ends.
    // To drop, a kept unit that is the line end not selected becomes the selected one.
    static unsigned char* Write(const Plan& plan, const unsigned char* in, unsigned char* out, uint16_t cr,
                                uint16_t lf, uint16_t selected) {
        if (plan.insert) Kernel::template Insert<UnitSize>(out, in, plan.units, cr, lf);
        else Kernel::template Drop<UnitSize>(out, in, plan.units, selected == cr ? lf : cr, selected);
        return out + plan.length;
    }

    // Converts InputImage from its start while a whole block of input is left; returns
    // where it stopped, for the plain scan to finish. The image, its size and the output
    // position are kept in locals: stores of bytes may alias anything, so globals would
    // be reloaded after each of them.
    static size_t Scan(uint16_t cr, uint16_t lf, bool toCrLf, uint16_t selected) {
        const unsigned char* image = InputImage;
        const size_t size = InputSize;
        unsigned char* const end = OutBuffer + OutBufferSize;
        unsigned char* out = OutBuffer + OutCount;
        uint64_t carry = 0;
        size_t next = 0;
        for (; size - next >= Size; next += Size) {
            const unsigned char* in = image + next;
            Plan plan = Decide(in, cr, lf, toCrLf, carry);
            out = Write(plan, in, out - plan.back, cr, lf, selected);
            if (out > end) out = FlushFullBuffer(out);
        }
        // An LF that pairs with the last block's CR has been written already.
        if (carry && size - next >= UnitSize && UnitAt(image + next) == lf) next += UnitSize;
        OutCount = static_cast<int32_t>(out - OutBuffer);
        return next;
    }
};

template <class Kernel>
void ScanBlocks() {
    TextForm form = ImageTextForm();
    bool toCrLf = EolType == EolCrLf;
    if (UnitWidth(form) == 4) {
        // UTF-32 files are rare enough that the plain loop serves them.
        ScanUnitsPlainFrom(0, form);
    } else if (form == SingleBytes) {
        size_t next = BlockScan<Kernel, 1>::Scan('\r', '\n', toCrLf, EolType == EolCr ? '\r' : '\n');
        ScanBytesPlainFrom(next);
    } else {
        // The units' values as they are read, first byte low.
        uint16_t cr = form == Utf16LittleEndian ? 0x000D : 0x0D00;
        uint16_t lf = form == Utf16LittleEndian ? 0x000A : 0x0A00;
        size_t next = BlockScan<Kernel, 2>::Scan(cr, lf, toCrLf, EolType == EolCr ? cr : lf);
        ScanUnitsPlainFrom(next, form);
    }
}

}  // namespace
