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
// - to write CR LF, every lone LF becomes a CR, and an LF is inserted after every lone
//   CR and after every lone LF (an expand).
// Blocks follow each other at a fixed stride, so that where the next one starts never
// waits for this one's masks; the one thing passed on is whether a block ended with a
// CR, whose LF may begin the next.

#include <cstddef>
#include <cstdint>

#include "converter.h"

namespace {

// Kernel is an instruction set's way to rewrite one block:
//   Masks<UnitSize>(in, cr, lf, crBits, lfBits)
//       one bit per unit of the 64 bytes at in: the units equal to cr, and to lf;
//   Drop<UnitSize>(out, in, replace, value, keep)
//       writes the block's units with those in replace set to value, leaving out those
//       not in keep; returns the bytes that count;
//   Insert<UnitSize>(out, in, replace, value, after, inserted)
//       writes the block's units with those in replace set to value, each unit in after
//       followed by the unit inserted; returns the bytes that count;
//   Overrun
//       how far its stores may run past the bytes that count.
// Unit values are read with the first byte low: a big-endian CR is 0x0D00.
template <class Kernel, size_t UnitSize>
struct BlockScan {
    static constexpr size_t Size = 64;
    static constexpr size_t Units = Size / UnitSize;
    static constexpr uint64_t AllUnits = Units == 64 ? ~uint64_t{0} : (uint64_t{1} << Units) - 1;

    static uint16_t UnitAt(const unsigned char* in) {
        if constexpr (UnitSize == 1) return in[0];
        else return static_cast<uint16_t>(in[0] | in[1] << 8);
    }

    // Converts the block at in to out; returns where its output ends. carry is 1 when
    // the previous block ended with a CR, whose LF, if it is this block's first unit,
    // belongs to that line end; it is set for the next block.
    static unsigned char* Convert(const unsigned char* in, unsigned char* out, uint16_t cr, uint16_t lf,
                                  bool toCrLf, uint16_t selected, uint64_t& carry) {
        uint64_t crBits, lfBits;
        Kernel::template Masks<UnitSize>(in, cr, lf, crBits, lfBits);
        uint64_t afterCr = (crBits << 1) | carry;
        carry = crBits >> (Units - 1);
        uint64_t pairedLf = lfBits & afterCr;
        if (!toCrLf)
            return out + Kernel::template Drop<UnitSize>(out, in, crBits | lfBits, selected, ~pairedLf & AllUnits);
        // A lone CR and a lone LF become CR LF; a pair stays as it is. The block's last
        // CR gets an LF after it whatever comes next: when that is an LF, the next block
        // writes it over this one.
        uint64_t loneCr = crBits & ~(lfBits >> 1);
        uint64_t loneLf = lfBits & ~afterCr;
        out -= UnitSize * (pairedLf & 1);
        return out + Kernel::template Insert<UnitSize>(out, in, loneLf, cr, loneCr | loneLf, lf);
    }

    // Converts InputImage from its start while a whole block of input is left; returns
    // where it stopped, for the plain scan to finish. The image, its size and the output
    // position are kept in locals: stores of bytes may alias anything, so globals would
    // be reloaded after each of them.
    static size_t Scan(uint16_t cr, uint16_t lf, bool toCrLf, uint16_t selected) {
        const unsigned char* image = InputImage;
        const size_t size = InputSize;
        // The most a block can produce; no store runs past it.
        const size_t room = toCrLf ? 2 * Size : Size;
        unsigned char* const roomyEnd = OutBuffer + OutBufferSize - room;
        unsigned char* out = OutBuffer + OutCount;
        uint64_t carry = 0;
        size_t next = 0;
        for (; size - next >= Size; next += Size) {
            if (out <= roomyEnd) {
                out = Convert(image + next, out, cr, lf, toCrLf, selected, carry);
            } else {
                // Near the end of the buffer the block goes through a scratch area, so
                // that the buffer is written exactly when its next byte arrives. The LF
                // that a block may write over is still in the buffer: a block is only
                // handed over when its first byte arrives.
                unsigned char scratch[2 * Size + UnitSize];
                size_t back = toCrLf && carry && UnitAt(image + next) == lf ? UnitSize : 0;
                unsigned char* stop = Convert(image + next, scratch + UnitSize, cr, lf, toCrLf, selected, carry);
                OutCount = static_cast<int32_t>(out - OutBuffer - back);
                PutBytes(scratch + UnitSize - back, static_cast<size_t>(stop - (scratch + UnitSize - back)));
                out = OutBuffer + OutCount;
            }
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
    if (form == SingleBytes) {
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
