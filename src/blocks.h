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
// A CR in the block's last unit looks at the unit after the block: when that is an LF,
// the block takes it too, so no state passes from one block to the next.

#include <cstddef>
#include <cstdint>

#include "converter.h"

namespace {

// Kernel is an instruction set's way to rewrite one block:
//   Masks<UnitSize>(in, cr, lf, crBits, lfBits)
//       one bit per unit of the 64 bytes at in: the units equal to cr, and to lf;
//   Drop<UnitSize>(out, in, replace, value, keep)
//       writes the block's units with those in replace set to value, leaving out those
//       not in keep; returns the bytes that count (it may store more, up to Room);
//   Insert<UnitSize>(out, in, replace, value, after, inserted)
//       writes the block's units with those in replace set to value, each unit in after
//       followed by the unit inserted; returns the bytes that count.
// Unit values are read with the first byte low: a big-endian CR is 0x0D00.
template <class Kernel, size_t UnitSize>
struct BlockScan {
    static constexpr size_t Size = 64;
    static constexpr size_t Units = Size / UnitSize;
    static constexpr uint64_t AllUnits = Units == 64 ? ~uint64_t{0} : (uint64_t{1} << Units) - 1;
    // Input a block may read: itself and the unit after it.
    static constexpr size_t Reach = Size + UnitSize;
    // The most a block can produce (every unit a line end written as CR LF), plus what
    // its stores may run past that.
    static constexpr size_t Room = 2 * Size + 64;

    static uint16_t UnitAt(const unsigned char* in) {
        if constexpr (UnitSize == 1) return in[0];
        else return static_cast<uint16_t>(in[0] | in[1] << 8);
    }

    // Converts the block at in to out; returns where its output ends and sets taken to
    // the input bytes it used.
    static unsigned char* Convert(const unsigned char* in, unsigned char* out, uint16_t cr, uint16_t lf,
                                  bool toCrLf, uint16_t selected, size_t& taken) {
        uint64_t crBits, lfBits;
        Kernel::template Masks<UnitSize>(in, cr, lf, crBits, lfBits);
        uint64_t lastIsCr = crBits >> (Units - 1);
        uint64_t straddles = lastIsCr & static_cast<uint64_t>(UnitAt(in + Size) == lf);
        uint64_t pairedLf = lfBits & (crBits << 1);
        taken = Size + UnitSize * straddles;
        if (!toCrLf)
            return out + Kernel::template Drop<UnitSize>(out, in, crBits | lfBits, selected, ~pairedLf & AllUnits);
        // A CR with an LF after it, in the block or just past it, keeps both; the last
        // unit's CR gets its LF here either way, since a following LF is taken with it.
        uint64_t loneCr = crBits & ~(lfBits >> 1);
        uint64_t loneLf = lfBits & ~pairedLf;
        return out + Kernel::template Insert<UnitSize>(out, in, loneLf, cr, loneCr | loneLf, lf);
    }

    // Converts InputImage from its start while a whole reach of input is left; returns
    // where it stopped, for the plain scan to finish.
    static size_t Scan(uint16_t cr, uint16_t lf, bool toCrLf, uint16_t selected) {
        size_t next = 0;
        while (InputSize - next >= Reach) {
            // Near the end of the buffer the block goes through a scratch area, so that
            // the buffer is written exactly when its next byte arrives.
            unsigned char scratch[Room];
            bool roomy = static_cast<size_t>(OutBufferSize - OutCount) >= Room;
            unsigned char* start = roomy ? OutBuffer + OutCount : scratch;
            size_t taken;
            unsigned char* stop = Convert(InputImage + next, start, cr, lf, toCrLf, selected, taken);
            next += taken;
            if (roomy) OutCount = static_cast<int32_t>(stop - OutBuffer);
            else PutBytes(scratch, static_cast<size_t>(stop - scratch));
        }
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
