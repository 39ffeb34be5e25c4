#include <algorithm>
#include <cstring>

#include "converter.h"
#include "scan/scan.h"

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

void ConvertImage() {
    OutCount = 0;
    ScanImage();
    FlushOut();
    CloseFile(WorkFile);
    EndOnIoError(WriteFailure);
}
