#pragma once
// Dropping and inserting units with a 16-byte table shuffle, for the scans whose
// processors have one but no compress or expand: for each mask of line ends in a group
// of 8 bytes, a table entry names the bytes that go out, in order: the group's own, less
// those dropped, or with a CR LF pair in place of each lone line end (an index of 0x80
// makes a zero byte, which a later store writes over). Each group is stored whole, and
// the output moves on by the bytes that count.
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

using ShuffleTable = std::array<std::array<uint8_t, 16>, 256>;

// For a group of 8 / UnitSize units, by the mask of the units to keep: the kept units'
// bytes, in order.
template <size_t UnitSize>
constexpr ShuffleTable DropShuffles() {
    ShuffleTable table{};
    constexpr size_t Units = 8 / UnitSize;
    for (size_t keep = 0; keep < (size_t{1} << Units); ++keep) {
        size_t at = 0;
        for (size_t unit = 0; unit < Units; ++unit)
            if (keep >> unit & 1)
                for (size_t byte = 0; byte < UnitSize; ++byte) table[keep][at++] = static_cast<uint8_t>(unit * UnitSize + byte);
        while (at < 16) table[keep][at++] = 0x80;
    }
    return table;
}

// For a group of 8 / UnitSize units followed by 8 bytes of CR LF pairs, by the mask of
// the lone line ends: each unit, or for a lone line end the pair.
template <size_t UnitSize>
constexpr ShuffleTable InsertShuffles() {
    ShuffleTable table{};
    constexpr size_t Units = 8 / UnitSize;
    for (size_t lone = 0; lone < (size_t{1} << Units); ++lone) {
        size_t at = 0;
        for (size_t unit = 0; unit < Units; ++unit) {
            if (lone >> unit & 1)
                for (size_t byte = 0; byte < 2 * UnitSize; ++byte) table[lone][at++] = static_cast<uint8_t>(8 + byte);
            else
                for (size_t byte = 0; byte < UnitSize; ++byte) table[lone][at++] = static_cast<uint8_t>(unit * UnitSize + byte);
        }
        while (at < 16) table[lone][at++] = 0x80;
    }
    return table;
}

template <size_t UnitSize>
alignas(16) constexpr ShuffleTable DropTable = DropShuffles<UnitSize>();
template <size_t UnitSize>
alignas(16) constexpr ShuffleTable InsertTable = InsertShuffles<UnitSize>();

// Lane is an instruction set's 16-byte register, with:
//   Vector                           its type;
//   Load(in)                         16 bytes from in;
//   Swap<UnitSize>(bytes, from, to)  bytes with each unit equal to from made to;
//   Pairs<UnitSize>(first, second)   the units first, second, over and over;
//   Splat<UnitSize>(value)           value in every unit;
//   Entry(table, mask)               a table's entry;
//   Pick(bytes, entry)               the bytes the entry's indices name;
//   Add(a, b)                        the bytes' sums;
//   Low(bytes, fill), High(bytes, fill)
//                                    a group's 8 bytes, then the first 8 of fill;
//   StoreHalf(out, v), Store(out, v) the first 8, or all 16, bytes of v at out.
template <class Lane>
struct TableShuffles {
    // A group is stored whole: its last store may run 8 bytes past what it yields.
    static constexpr size_t Overrun = 8;

    template <size_t UnitSize>
    static void Drop(unsigned char* out, const unsigned char* in, uint64_t keep, uint16_t from, uint16_t to) {
        constexpr unsigned Units = 16 / UnitSize, GroupUnits = Units / 2;
        constexpr uint32_t GroupMask = (1u << GroupUnits) - 1, LaneBits = (1u << Units) - 1;
        // The high group's entry names bytes 8 on, and 0x80 + 8 still makes a zero.
        const typename Lane::Vector eight = Lane::template Splat<1>(8);
        for (size_t lane = 0; lane < 4; ++lane) {
            auto laneKeep = static_cast<uint32_t>(keep >> (Units * lane)) & LaneBits;
            auto bytes = Lane::template Swap<UnitSize>(Lane::Load(in + 16 * lane), from, to);
            uint32_t low = laneKeep & GroupMask, high = laneKeep >> GroupUnits;
            Lane::StoreHalf(out, Lane::Pick(bytes, Lane::Entry(DropTable<UnitSize>, low)));
            out += UnitSize * static_cast<size_t>(__builtin_popcount(low));
            Lane::StoreHalf(out, Lane::Pick(bytes, Lane::Add(Lane::Entry(DropTable<UnitSize>, high), eight)));
            out += UnitSize * static_cast<size_t>(__builtin_popcount(high));
        }
    }

    template <size_t UnitSize>
    static void Insert(unsigned char* out, const unsigned char* in, uint64_t lone, uint16_t cr, uint16_t lf) {
        constexpr unsigned Units = 16 / UnitSize, GroupUnits = Units / 2;
        constexpr uint32_t GroupMask = (1u << GroupUnits) - 1, LaneBits = (1u << Units) - 1;
        const typename Lane::Vector pairs = Lane::template Pairs<UnitSize>(cr, lf);
        for (size_t lane = 0; lane < 4; ++lane) {
            auto laneLone = static_cast<uint32_t>(lone >> (Units * lane)) & LaneBits;
            auto bytes = Lane::Load(in + 16 * lane);
            uint32_t low = laneLone & GroupMask, high = laneLone >> GroupUnits;
            // Each group's 8 bytes, then 8 bytes of CR LF pairs, for its entry to pick from.
            Lane::Store(out, Lane::Pick(Lane::Low(bytes, pairs), Lane::Entry(InsertTable<UnitSize>, low)));
            out += UnitSize * (GroupUnits + static_cast<size_t>(__builtin_popcount(low)));
            Lane::Store(out, Lane::Pick(Lane::High(bytes, pairs), Lane::Entry(InsertTable<UnitSize>, high)));
            out += UnitSize * (GroupUnits + static_cast<size_t>(__builtin_popcount(high)));
        }
    }
};

}  // namespace
