#pragma once
// The fast scan, written once for any width of vector block. Each scan file includes
// this and builds its own copy for the instruction set it is compiled for; everything
// here stays inside an unnamed namespace, so that no copy built for one instruction set
// can stand in for another's at link time.
//
// The input is converted in stretches of 64 mask bits. One bitmask shows where a
// stretch's line ends are; the ordinary bytes between them are copied as whole
// stretches, with a fixed count of stores, since a loop the processor cannot predict costs more than
// the extra bytes. The stores run past the bytes they are meant for; what follows writes
// over those, and the room checks keep every store inside its buffer.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "converter.h"

namespace {

// Block is a vector width with:
//   Size         the bytes it holds;
//   BitsPerByte  how many mask bits each byte gets (1 where a movemask exists; 4 where
//                the mask is narrowed from the compare result, as on NEON);
//   LineEndBits  the mask of one block: all BitsPerByte bits of byte i set when byte i
//                is CR or LF.
template <class Block>
struct Stretch {
    static constexpr size_t Size = 64 / Block::BitsPerByte;
    // Input the last copy of a stretch may read: a whole stretch past its last line end.
    static constexpr size_t Reach = 2 * Size;
    // The most a stretch can produce (every byte a line end written as CR LF), plus the
    // overrun of its last copy.
    static constexpr size_t Room = 3 * Size;
    // One mask bit per byte is enough to find it; the others would only need clearing.
    static constexpr uint64_t FirstBitOfEachByte =
        Block::BitsPerByte == 1 ? ~uint64_t{0} : 0x1111111111111111ULL;
    static constexpr unsigned ByteShift = Block::BitsPerByte == 1 ? 0 : 2;

    static uint64_t LineEndMask(const unsigned char* in) {
        uint64_t mask = 0;
        for (size_t offset = 0; offset < Size; offset += Block::Size)
            mask |= static_cast<uint64_t>(Block::LineEndBits(in + offset)) << (offset * Block::BitsPerByte);
        return mask & FirstBitOfEachByte;
    }

    // A copy of fixed size, which the compiler turns into the widest stores it has.
    static void Copy(unsigned char* out, const unsigned char* in) { memcpy(out, in, Size); }

    // Converts the stretch at in, writing to out, which has Room bytes of room. Returns
    // where its output ends, and sets taken to the input bytes it used: one more than
    // Size when a CR LF pair straddles its end. The output position is kept in a local:
    // stores of bytes may alias anything, so one kept in memory would be reloaded after
    // each of them.
    static unsigned char* Convert(const unsigned char* in, unsigned char* out, unsigned char eolFirst,
                                  size_t eolLength, size_t& taken) {
        uint64_t lineEnds = LineEndMask(in);
        size_t from = 0;
        while (lineEnds != 0) {
            size_t at = static_cast<size_t>(__builtin_ctzll(lineEnds)) >> ByteShift;
            Copy(out, in + from);
            out += at - from;
            out[0] = eolFirst;
            out[1] = '\n';
            out += eolLength;
            size_t pair = (in[at] == '\r') & (in[at + 1] == '\n');
            from = at + 1 + pair;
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
};

template <class Block>
void ScanStretches() {
    using S = Stretch<Block>;
    const unsigned char eolFirst = EolType == EolLf ? '\n' : '\r';
    const size_t eolLength = EolType == EolCrLf ? 2 : 1;
    size_t next = 0;
    while (InputSize - next >= S::Reach) {
        // Near the end of the buffer the stretch goes through a scratch area, so that the
        // block is written exactly when its next byte arrives.
        unsigned char scratch[S::Room];
        bool roomy = static_cast<size_t>(OutBufferSize - OutCount) >= S::Room;
        unsigned char* start = roomy ? OutBuffer + OutCount : scratch;
        size_t taken;
        unsigned char* stop = S::Convert(InputImage + next, start, eolFirst, eolLength, taken);
        next += taken;
        if (roomy) OutCount = static_cast<int32_t>(stop - OutBuffer);
        else PutBytes(scratch, static_cast<size_t>(stop - scratch));
    }
    ScanImagePlainFrom(next);
}

}  // namespace
