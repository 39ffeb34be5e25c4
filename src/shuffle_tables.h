#pragma once
// Tables of byte shuffles for the scans whose processors have a byte shuffle but no
// compress or expand: for each mask of line ends in a group of units, the order in which
// the group's bytes go out. An index of 0x80 makes a zero byte, which a later store
// writes over.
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

// For a group of 8 / UnitSize units followed by as many copies of the unit to insert,
// by the mask of the units that get one after them: each unit, then the inserted unit
// where its bit is set.
template <size_t UnitSize>
constexpr ShuffleTable InsertShuffles() {
    ShuffleTable table{};
    constexpr size_t Units = 8 / UnitSize;
    for (size_t after = 0; after < (size_t{1} << Units); ++after) {
        size_t at = 0;
        for (size_t unit = 0; unit < Units; ++unit) {
            for (size_t byte = 0; byte < UnitSize; ++byte) table[after][at++] = static_cast<uint8_t>(unit * UnitSize + byte);
            if (after >> unit & 1)
                for (size_t byte = 0; byte < UnitSize; ++byte) table[after][at++] = static_cast<uint8_t>(8 + byte);
        }
        while (at < 16) table[after][at++] = 0x80;
    }
    return table;
}

template <size_t UnitSize>
alignas(16) constexpr ShuffleTable DropTable = DropShuffles<UnitSize>();
template <size_t UnitSize>
alignas(16) constexpr ShuffleTable InsertTable = InsertShuffles<UnitSize>();

}  // namespace
