#pragma once
// The converter's program-wide state and its procedures, in the order a run uses them:
// the command line and run sequence, the loading of the input and the creation of the
// output, and the translation through the output buffer. The scans that fill the buffer
// are in scan/.

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The line end every line end of the input becomes.
constexpr int32_t EolCr = 1;
constexpr int32_t EolLf = 2;
constexpr int32_t EolCrLf = 3;
extern int32_t EolType;

// The whole input, followed by two zero bytes so that looking one byte past a final CR
// stays inside the block.
extern unsigned char* InputImage;
extern size_t InputSize;

constexpr int32_t OutBufferSize = 1024;
// The buffer is followed by room where a fast scan writes a whole block's output even
// when it runs past the buffer's end; the full buffer then goes out, and what ran past
// begins the next one. The write requests stay those of PutByte, and OutCount never
// passes OutBufferSize. A block of 64 input bytes yields at most 128 bytes, and a store
// may write a register's worth more. Passing the block that crosses the end through a
// scratch area instead, or staging all output elsewhere, cost the fast scans 15 to 35 %
// of their speed.
constexpr int32_t OutBufferSlack = 256;
extern unsigned char OutBuffer[OutBufferSize + OutBufferSlack];
extern int32_t OutCount;

// The input while it is loaded, then the output.
extern ByteFile WorkFile;

[[noreturn]] void RunConverter();
// The n-th non-empty argument after the program's name, or "" when there is none.
const NativeChar* ArgumentAt(int position);
void SelectEolType(const NativeChar* keyword);
// Ends the run with exit status 1 when a file operation has failed: the message on
// standard output (or the refusal's, for a refused run) and why on standard error.
void EndOnIoError(const char* message);

// Also settles whether the output path names the input's file, so that the run
// converts it in place.
void LoadInput(const NativeChar* path, const NativeChar* outputPath);
extern bool ConvertsInPlace;
void CreateOutput(const NativeChar* path);

void ConvertImage();
// Whether converting InputImage would give it back unchanged: every line end in it is
// already the asked one.
bool ImageIsAsAsked();
void PutByte(unsigned char byte);
void PutBytes(const unsigned char* bytes, size_t count);
// For a fast scan whose output, at out, has run past the end of the full buffer into the
// room after it: sends the buffer, as PutByte would, and moves what ran past to its
// start. Returns where the output now ends.
unsigned char* FlushFullBuffer(unsigned char* out);
void PutEol();
void FlushOut();
