// libFuzzer target: the first byte picks the line end and whether the input begins with
// a UTF-16 or UTF-32 mark of either byte order; the rest is the input. Every scan this
// processor can run must give the plain scan's bytes in the plain scan's write requests.
// The file layer's writes land in memory here.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "converter.h"
#include "built_scans.h"
#include "syscalls.h"

namespace {

std::string Written;
std::vector<size_t> Requests;

struct Output {
    std::string bytes;
    std::vector<size_t> requests;
    bool operator==(const Output&) const = default;
};

Output Run(void (*scan)()) {
    Written.clear();
    Requests.clear();
    OutCount = 0;
    scan();
    FlushOut();
    return {Written, Requests};
}

}  // namespace

ssize_t SysWrite(int, const void* block, size_t count) {
    Requests.push_back(count);
    Written.append(static_cast<const char*>(block), count);
    return static_cast<ssize_t>(count);
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    EolType = 1 + data[0] % 3;
    struct Mark {
        unsigned char bytes[4];
        size_t length;
    };
    static const Mark marks[] = {
        {{}, 0}, {{0xFF, 0xFE}, 2}, {{0xFE, 0xFF}, 2}, {{0xFF, 0xFE, 0, 0}, 4}, {{0, 0, 0xFE, 0xFF}, 4},
    };
    const Mark& mark = marks[data[0] / 3 % 5];
    // Exactly the content and its two zero bytes, so that any read past them is caught.
    size_t length = mark.length + size - 1;
    auto* image = new unsigned char[length + 2];
    std::copy(mark.bytes, mark.bytes + mark.length, image);
    std::copy(data + 1, data + size, image + mark.length);
    image[length] = image[length + 1] = 0;
    InputImage = image;
    InputSize = length;

    Output plain = Run(ScanImagePlain);
    if (Run(ScanImage) != plain) abort();
    for (const BuiltScan& built : BuiltScans())
        if (built.runs && Run(built.scan) != plain) abort();
    delete[] image;
    return 0;
}
