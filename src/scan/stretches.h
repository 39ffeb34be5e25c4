#pragma once
// The fast scan, written once for any width of vector block and for both widths of text
// unit: single bytes, and the 16-bit units of a UTF-16 file. Each scan file includes this
// and builds its own copy for the instruction set it is compiled for; everything here
// stays inside an unnamed namespace, so that no copy built for one instruction set can
// stand in for another's at link time.
//
// The input is converted in stretches of 64 mask bits. One bitmask shows where a
// stretch's line ends are; the ordinary bytes between them are copied as whole
// stretches, with a fixed count of stores, since a loop the processor cannot predict
// costs more than the extra bytes. The stores run past the bytes they are meant for;
// what follows writes over those, and the room after the output buffer takes those
// that run past its end.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "scan.h"

namespace {

// Block is a vector width with:
//   Size         the bytes it holds;
//   BitsPerByte  how many mask bits each byte gets (1 where a movemask exists; 4 where
//                the mask is narrowed from the compare result, as on NEON);
//   LineEndBits<UnitSize>(in, cr, lf)
//                the mask of one block: all bits of every unit that equals cr or lf set.
//                A 16-bit unit's value is read with its first byte as the low one.
template <class Block, size_t UnitSize>
struct Stretch {
    static constexpr size_t Size = 64 / Block::BitsPerByte;
    // Input the last copy of a stretch may read: a whole stretch past its last line end.
    static constexpr size_t Reach = 2 * Size;
    // The most a stretch can produce (every unit a line end written as CR LF), plus the
    // overrun of its last copy.
    static constexpr size_t Room = 3 * Size;
    // One mask bit per unit is enough to find it; the others would only need clearing.
    static constexpr uint64_t FirstBitOfEachUnit() {
        uint64_t bits = 0;
        for (size_t bit = 0; bit < 64; bit += Block::BitsPerByte * UnitSize) bits |= uint64_t{1} << bit;
        return bits;
    }
    static constexpr unsigned ByteShift = Block::BitsPerByte == 1 ? 0 : 2;

    static uint64_t LineEndMask(const unsigned char* in, uint16_t cr, uint16_t lf) {
        uint64_t mask = 0;
        for (size_t offset = 0; offset < Size; offset += Block::Size)
            mask |= static_cast<uint64_t>(Block::template LineEndBits<UnitSize>(in + offset, cr, lf))
                    << (offset * Block::BitsPerByte);
        return mask & FirstBitOfEachUnit();
    }

    static uint16_t UnitAt(const unsigned char* in) {
        if constexpr (UnitSize == 1) return in[0];
        else return static_cast<uint16_t>(in[0] | in[1] << 8);
    }

    // A copy of fixed size, which the compiler turns into the widest stores it has.
    static void Copy(unsigned char* out, const unsigned char* in) { memcpy(out, in, Size); }

    // Converts the stretch at in, writing to out, which has Room bytes of room; eol holds
    // the line end to write in its first eolLength bytes. Returns where its output ends,
    // and sets taken to the input bytes it used: one unit more than Size when a CR LF
    // pair straddles its end. The output position is kept in a local: stores of bytes
    // may alias anything, so one kept in memory would be reloaded after each of them.
    static unsigned char* Convert(const unsigned char* in, unsigned char* out, uint16_t cr, uint16_t lf,
                                  const unsigned char (&eol)[MaxEolLength], size_t eolLength, size_t& taken) {
        uint64_t lineEnds = LineEndMask(in, cr, lf);
        size_t from = 0;
        while (lineEnds != 0) {
            size_t at = static_cast<size_t>(__builtin_ctzll(lineEnds)) >> ByteShift;
            Copy(out, in + from);
            out += at - from;
            memcpy(out, eol, sizeof eol);
            out += eolLength;
            // Both tests are made, without a branch to mispredict.
            size_t pair = static_cast<size_t>(UnitAt(in + at) == cr) & static_cast<size_t>(UnitAt(in + at + UnitSize) == lf);
            from = at + UnitSize * (1 + pair);
            lineEnds &= lineEnds - 1;
            lineEnds &= lineEnds - pair;  // the pair's LF is the next bit
        }
        if (from < Size) {
            Copy(out, in + from);
            out += Size - from;
            from = Size;
        }
        taken = from;
        return out;
    }

    // Converts InputImage from its start while a whole reach of input is left; returns
    // where it stopped, for the plain scan to finish. A stretch starts anywhere up to the
    // buffer's end and may run into the room after it.
    static size_t Scan(uint16_t cr, uint16_t lf, const unsigned char (&eol)[MaxEolLength], size_t eolLength) {
        static_assert(Room <= OutBufferSlack, "a stretch's output fits past the buffer's end");
        // Kept in locals, as the output position is in Convert.
        const unsigned char* image = InputImage;
        const size_t size = InputSize;
        unsigned char* const end = OutBuffer + OutBufferSize;
        unsigned char* out = OutBuffer + OutCount;
        size_t next = 0;
        while (size - next >= Reach) {
            size_t taken;
            out = Convert(image + next, out, cr, lf, eol, eolLength, taken);
            next += taken;
            if (out > end) out = FlushFullBuffer(out);
        }
        OutCount = static_cast<int32_t>(out - OutBuffer);
        return next;
    }
};

template <class Block>
void ScanStretches() {
    TextForm form = ImageTextForm();
    unsigned char eol[MaxEolLength] = {};
    size_t eolLength = SelectedEol(form, eol);
    if (UnitWidth(form) == 4) {
        // UTF-32 files are rare enough that the plain loop serves them.
        ScanUnitsPlainFrom(0, form);
    } else if (form == SingleBytes) {
        size_t next = Stretch<Block, 1>::Scan('\r', '\n', eol, eolLength);
        ScanBytesPlainFrom(next);
    } else {
        // The units' values as UnitAt reads them, first byte low.
        uint16_t cr = form == Utf16LittleEndian ? 0x000D : 0x0D00;
        uint16_t lf = form == Utf16LittleEndian ? 0x000A : 0x0A00;
        size_t next = Stretch<Block, 2>::Scan(cr, lf, eol, eolLength);
        ScanUnitsPlainFrom(next, form);
    }
}

}  // namespace
