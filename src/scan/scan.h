#pragma once
// The scans that translate InputImage into the output buffer: the plain one, a byte or
// unit at a time, and the fast ones, one per instruction set, each held to give the
// plain one's bytes in the plain one's write requests.

#include <cstddef>

#include "converter.h"

// Translates InputImage into OutBuffer, with the fastest scan this processor allows.
void ScanImage();

// A file that begins with a UTF-32 or UTF-16 byte-order mark is converted in units of
// that width and byte order, the mark itself being one of them; every other file byte by
// byte. Read as bytes, such a file's line end would become two, or shift every later
// character by a byte.
enum TextForm { SingleBytes, Utf16LittleEndian, Utf16BigEndian, Utf32LittleEndian, Utf32BigEndian };
TextForm ImageTextForm();
// The bytes of one of the form's units: 1, 2 or 4.
size_t UnitWidth(TextForm form);
// The longest line end: CR LF in 32-bit units.
constexpr size_t MaxEolLength = 8;
// Writes the selected line end in the form's units to eol (room for MaxEolLength bytes);
// returns its length.
size_t SelectedEol(TextForm form, unsigned char* eol);

// The plain scan, one byte or unit at a time: the reference that every fast scan must
// equal, in bytes and in write requests. The fast scans finish their last few bytes with
// it.
void ScanImagePlain();
void ScanBytesPlainFrom(size_t start);
void ScanUnitsPlainFrom(size_t start, TextForm form);
// Whether InputImage already has the asked line ends, a unit at a time: the reference for
// ImageIsAsAsked.
bool ImageIsAsAskedPlain();
// The fast scans, one per instruction set. The portable one and the SSE2 one, for
// x86-64 processors older than SSE4.2, copy the stretches between line ends; the others
// rewrite whole blocks without a branch per line end.
void ScanImagePortable();
#if defined(__x86_64__)
void ScanImageSse2();
void ScanImageSse4();
void ScanImageAvx2();
void ScanImageAvx512();
#endif
#if defined(__aarch64__)
void ScanImageNeon();
#endif
