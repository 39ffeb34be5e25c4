#include <algorithm>
#include <cstring>

#include "converter.h"

unsigned char OutBuffer[OutBufferSize + OutBufferSlack];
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

TextForm ImageTextForm() {
    const unsigned char* mark = InputImage;
    if (InputSize >= 2 && mark[0] == 0xFF && mark[1] == 0xFE) {
        // FF FE 00 00 begins a UTF-32 file, which is not read as UTF-16.
        bool utf32 = InputSize >= 4 && mark[2] == 0 && mark[3] == 0;
        return utf32 ? SingleBytes : Utf16LittleEndian;
    }
    if (InputSize >= 2 && mark[0] == 0xFE && mark[1] == 0xFF) return Utf16BigEndian;
    return SingleBytes;
}

size_t SelectedEol(TextForm form, unsigned char* eol) {
    size_t length = 0;
    auto put = [&](unsigned char code) {
        if (form == Utf16BigEndian) eol[length++] = 0;
        eol[length++] = code;
        if (form == Utf16LittleEndian) eol[length++] = 0;
    };
    if (EolType == EolCr || EolType == EolCrLf) put('\r');
    if (EolType == EolLf || EolType == EolCrLf) put('\n');
    return length;
}

void ScanBytesPlainFrom(size_t start) {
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

void ScanUnitsPlainFrom(size_t start, TextForm form) {
    // The same rules over 16-bit units: only the units 000D and 000A are line ends. A
    // unit that merely holds a 0D or 0A byte is a character like any other.
    unsigned char eol[4];
    size_t eolLength = SelectedEol(form, eol);
    const size_t low = form == Utf16LittleEndian ? 0 : 1;
    auto unitIs = [&](size_t at, unsigned char code) {
        return InputImage[at + low] == code && InputImage[at + 1 - low] == 0;
    };
    size_t i = start;
    for (; i + 1 < InputSize; i += 2) {
        if (unitIs(i, '\r')) {
            PutBytes(eol, eolLength);
            // The look-ahead takes only a whole unit, never a last odd byte.
            if (i + 3 < InputSize && unitIs(i + 2, '\n')) i += 2;
        } else if (unitIs(i, '\n')) {
            PutBytes(eol, eolLength);
        } else {
            PutByte(InputImage[i]);
            PutByte(InputImage[i + 1]);
        }
    }
    // A last byte that makes no whole unit is copied as it is.
    if (i < InputSize) PutByte(InputImage[i]);
}

void ScanImagePlain() {
    TextForm form = ImageTextForm();
    if (form == SingleBytes) ScanBytesPlainFrom(0);
    else ScanUnitsPlainFrom(0, form);
}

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

unsigned char* FlushFullBuffer(unsigned char* out) {
    // What ran past is at least a unit, so an LF that a block scan writes over is always
    // still in the buffer.
    unsigned char* end = OutBuffer + OutBufferSize;
    auto past = static_cast<size_t>(out - end);
    OutCount = OutBufferSize;
    FlushOut();
    memcpy(OutBuffer, end, past);
    return OutBuffer + past;
}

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

void ConvertImage() {
    OutCount = 0;
    ScanImage();
    FlushOut();
    CloseFile(WorkFile);
    EndOnIoError(WriteFailure);
}
