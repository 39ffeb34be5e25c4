// Times each scan this processor can run on its own: the input is already in memory and
// the 1024-byte write requests go nowhere, so only the scan and its buffer are measured.
//     scan_speed <file> <cr|lf|crlf> [rounds]
// Prints one line per scan: its name, the median processor time and the input bytes per
// second.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "converter.h"
#include "scan/built_scans.h"
#include "syscalls.h"

ssize_t SysWrite(int, const void*, size_t count) { return static_cast<ssize_t>(count); }

// The processor time of this thread: on a shared machine, the time others take the
// processor away is not the scan's.
static double CpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

static double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    // The scans take turns in each round, so that a busy spell of the machine falls on
    // all of them alike.
    std::vector<std::vector<double>> times(scans.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t which = 0; which < scans.size(); ++which) {
            double start = CpuSeconds();
            OutCount = 0;
            scans[which].scan();
            FlushOut();
            times[which].push_back(CpuSeconds() - start);
        }
    }
    for (size_t which = 0; which < scans.size(); ++which) {
        double seconds = Median(times[which]);
        printf("%s %.6f %.0f\n", scans[which].name, seconds, static_cast<double>(InputSize) / seconds);
    }
}
