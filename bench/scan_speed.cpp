// Times each scan this processor can run on its own: the input is already in memory and
// the 1024-byte write requests go nowhere, so only the scan and its buffer are measured.
//     scan_speed <file> <cr|lf|crlf> [rounds]
// Prints one line per scan: its name, the median time and the input bytes per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "converter.h"
#include "scans.h"
#include "syscalls.h"

ssize_t SysWrite(int, const void*, size_t count) { return static_cast<ssize_t>(count); }

static double MedianSeconds(void (*scan)(), int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        OutCount = 0;
        scan();
        FlushOut();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: scan_speed <file> <cr|lf|crlf> [rounds]\n");
        return 2;
    }
    FILE* in = fopen(argv[1], "rb");
    if (in == nullptr) return 1;
    std::vector<unsigned char> image;
    unsigned char chunk[1 << 16];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, in)) > 0) image.insert(image.end(), chunk, chunk + got);
    fclose(in);
    InputSize = image.size();
    image.resize(InputSize + 2, 0);
    InputImage = image.data();
    EolType = strcmp(argv[2], "cr") == 0 ? EolCr : strcmp(argv[2], "lf") == 0 ? EolLf : EolCrLf;
    int rounds = argc > 3 ? atoi(argv[3]) : 11;

    std::vector<BuiltScan> scans = {{"plain", ScanImagePlain, true}};
    for (const BuiltScan& built : BuiltScans())
        if (built.runs) scans.push_back(built);
    for (const BuiltScan& built : scans) {
        double seconds = MedianSeconds(built.scan, rounds);
        printf("%s %.6f %.0f\n", built.name, seconds, static_cast<double>(InputSize) / seconds);
    }
}
