/*
 * Runs the translation in this process, with no child. The input becomes the in-memory image, and
 * the output file is bound and emptied. The recorded calls are cleared, then the full conversion
 * or a single scan runs. The file's bytes and each write's size come back.
 */
#include "convert.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "converter.h"
#include "helpers.h"
#include "scripted_syscalls.h"

Converted Convert(const std::string& input, int32_t eolType, void (*scan)()) {
    // One folder serves every call; each call empties "out" again.
    static TempDir dir;
    // In the system's own form: wide on Windows.
    std::filesystem::path path = dir / "out";
    std::vector<unsigned char> image(input.begin(), input.end());
    // The image holds two zero bytes past the input that InputSize does not count.
    image.resize(input.size() + 2, 0);
    InputImage = image.data();
    InputSize = input.size();
    EolType = eolType;
    BindFile(WorkFile, path.c_str());
    CreateOrEmptyFile(WorkFile);
    EXPECT_EQ(TakeIoError(), 0);
    // Calls made while creating the file are forgotten, so the write sizes returned belong to the
    // conversion alone.
    ForgetCalls();
    if (scan == nullptr) {
        ConvertImage();
    } else {
        // The same steps as ConvertImage, but with the given scan and without its final I/O error
        // check.
        OutCount = 0;
        scan();
        FlushOut();
        CloseFile(WorkFile);
    }
    const SyscallScript& script = Script();
    return {ReadFile(path.string()), {script.writeSizes, script.writeSizes + script.writeCount}};
}

std::string Units(bool littleEndian, const std::vector<uint16_t>& units) {
    std::string bytes;
    for (uint16_t unit : units) {
        char low = static_cast<char>(unit & 0xFF), high = static_cast<char>(unit >> 8);
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

std::string Units32(bool littleEndian, const std::vector<uint32_t>& units) {
    std::string bytes;
    for (uint32_t unit : units)
        for (int byte = 0; byte < 4; ++byte)
            bytes += static_cast<char>((unit >> (8 * (littleEndian ? byte : 3 - byte))) & 0xFF);
    return bytes;
}
