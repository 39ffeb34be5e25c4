#pragma once
// The translation alone, as the program runs it after loading its input, for the tests of
// the output buffer and of the scans.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Converted {
    std::string bytes;
    std::vector<size_t> writes;
};

// Runs the translation on input as the program does after loading it, into a new file;
// with the given scan in place of the one the program would choose.
Converted Convert(const std::string& input, int32_t eolType, void (*scan)() = nullptr);

// The bytes of 16-bit units in the given byte order.
std::string Units(bool littleEndian, const std::vector<uint16_t>& units);
// The bytes of 32-bit units in the given byte order.
std::string Units32(bool littleEndian, const std::vector<uint32_t>& units);
