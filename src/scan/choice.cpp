// Which scan a run uses.
#include "scan.h"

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
    if (ProcessorRuns(Avx512ForTheScan)) ScanImageAvx512();
    else if (ProcessorRuns(Avx2)) ScanImageAvx2();
    else if (ProcessorRuns(Sse42AndPopcnt)) ScanImageSse4();
    else ScanImageSse2();
#elif defined(__aarch64__)
    ScanImageNeon();
#else
    ScanImagePortable();
#endif
}
