#pragma once
// Every fast scan built for this processor, for the tests, the fuzzer and the benchmark,
// with whether this processor can run it.
#include <vector>

#include "scan/scan.h"

struct BuiltScan {
    const char* name;
    void (*scan)();
    bool runs;
};

inline std::vector<BuiltScan> BuiltScans() {
    std::vector<BuiltScan> scans = {{"portable", ScanImagePortable, true}};
#if defined(__x86_64__)
    scans.push_back({"sse2", ScanImageSse2, true});
    scans.push_back({"sse4", ScanImageSse4, ProcessorRuns(Sse42AndPopcnt)});
    scans.push_back({"avx2", ScanImageAvx2, ProcessorRuns(Avx2)});
    scans.push_back({"avx512", ScanImageAvx512, ProcessorRuns(Avx512ForTheScan)});
#endif
#if defined(__aarch64__)
    scans.push_back({"neon", ScanImageNeon, true});
#endif
    return scans;
}
