// Which scan a run uses.
#include "scan.h"

#if defined(__x86_64__)
bool HasAvx512Scan() {
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi2");
}
#endif

// The scan a build is told to use, for tests and benchmarks; otherwise the fastest this
// processor has.
void ScanImage() {
#if defined(MORDRIN_SCAN_PLAIN)
    ScanImagePlain();
#elif defined(MORDRIN_SCAN_PORTABLE)
    ScanImagePortable();
#elif defined(MORDRIN_SCAN_SSE2)
    ScanImageSse2();
#elif defined(MORDRIN_SCAN_SSE4)
    ScanImageSse4();
#elif defined(MORDRIN_SCAN_AVX2)
    ScanImageAvx2();
#elif defined(MORDRIN_SCAN_AVX512)
    ScanImageAvx512();
#elif defined(MORDRIN_SCAN_NEON)
    ScanImageNeon();
#elif defined(__x86_64__)
    if (HasAvx512Scan()) ScanImageAvx512();
    else if (__builtin_cpu_supports("avx2")) ScanImageAvx2();
    else if (__builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt")) ScanImageSse4();
    else ScanImageSse2();
#elif defined(__aarch64__)
    ScanImageNeon();
#else
    ScanImagePortable();
#endif
}
