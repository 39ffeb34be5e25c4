#include <algorithm>
#include <cstring>

#include "converter.h"

unsigned char OutBuffer[OutBufferSize];
int32_t OutCount = 0;

static const char WriteFailure[] = "error writing output file";

void FlushOut() {
    WriteBlock(WorkFile, OutBuffer, static_cast<size_t>(OutCount));
    OutCount = 0;
    EndOnIoError(WriteFailure);
}

void PutByte(unsigned char byte) {
    // The block goes out when a byte arrives for a full buffer, not when it fills, so
    // that every write but the last is exactly one full buffer.
    if (OutCount == OutBufferSize) FlushOut();
    OutBuffer[OutCount++] = byte;
}

void PutEol() {
    if (EolType == EolCr) PutByte('\r');
    else if (EolType == EolLf) PutByte('\n');
    else if (EolType == EolCrLf) {
        PutByte('\r');
        PutByte('\n');
    }
}

void ScanImagePlainFrom(size_t start) {
    // A CR and the LF right after it are one line end; any other CR or LF is one by
    // itself. Zero bytes are ordinary content.
    for (size_t i = start; i < InputSize; ++i) {
        unsigned char c = InputImage[i];
        if (c == '\r') {
            PutEol();
            if (InputImage[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            PutEol();
        } else {
            PutByte(c);
        }
    }
}

void ScanImagePlain() { ScanImagePlainFrom(0); }

// Stores bytes as PutByte would, one buffer's worth at a time.
void PutBytes(const unsigned char* bytes, size_t count) {
    while (count > 0) {
        if (OutCount == OutBufferSize) FlushOut();
        size_t part = std::min(count, static_cast<size_t>(OutBufferSize - OutCount));
        memcpy(OutBuffer + OutCount, bytes, part);
        OutCount += static_cast<int32_t>(part);
        bytes += part;
        count -= part;
    }
}

// The scan a build is told to use, for tests and benchmarks; otherwise the fastest this
// processor has.
void ScanImage() {
#if defined(MORDRIN_SCAN_PLAIN)
    ScanImagePlain();
#elif defined(MORDRIN_SCAN_PORTABLE)
    ScanImagePortable();
#elif defined(MORDRIN_SCAN_SSE2)
    ScanImageSse2();
#elif defined(MORDRIN_SCAN_AVX2)
    ScanImageAvx2();
#elif defined(MORDRIN_SCAN_NEON)
    ScanImageNeon();
#elif defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) ScanImageAvx2();
    else ScanImageSse2();
#elif defined(__aarch64__)
    ScanImageNeon();
#else
    ScanImagePortable();
#endif
}

void ConvertImage() {
    OutCount = 0;
    ScanImage();
    FlushOut();
    CloseFile(WorkFile);
    EndOnIoError(WriteFailure);
}
