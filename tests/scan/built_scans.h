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
    scans.push_back({"sse4", ScanImageSse4, __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt")});
    scans.push_back({"avx2", ScanImageAvx2, __builtin_cpu_supports("avx2") != 0});
    scans.push_back({"avx512", ScanImageAvx512, HasAvx512Scan()});
#endif
#if defined(__aarch64__)
    scans.push_back({"neon", ScanImageNeon, true});
#endif
    return scans;
}
