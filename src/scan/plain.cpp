// The plain scan, one byte or unit at a time, and how the line ends look in the input
// and in the output.
#include <cstdint>
#include <cstring>

#include "scan.h"

static bool ImageBeginsWith(const char* mark, size_t length) {
    return InputSize >= length && memcmp(InputImage, mark, length) == 0;
}

TextForm ImageTextForm() {
    // The little-endian UTF-32 mark begins with the UTF-16 one, so it is looked for first.
    if (ImageBeginsWith("\xFF\xFE\0\0", 4)) return Utf32LittleEndian;
    if (ImageBeginsWith("\0\0\xFE\xFF", 4)) return Utf32BigEndian;
    if (ImageBeginsWith("\xFF\xFE", 2)) return Utf16LittleEndian;
    if (ImageBeginsWith("\xFE\xFF", 2)) return Utf16BigEndian;
    return SingleBytes;
}

size_t UnitWidth(TextForm form) {
    if (form == Utf16LittleEndian || form == Utf16BigEndian) return 2;
    if (form == Utf32LittleEndian || form == Utf32BigEndian) return 4;
    return 1;
}

// Writes the unit of the form whose value is code to out.
static void WriteUnit(TextForm form, unsigned char code, unsigned char* out) {
    const size_t width = UnitWidth(form);
    memset(out, 0, width);
    bool bigEndian = form == Utf16BigEndian || form == Utf32BigEndian;
    out[bigEndian ? width - 1 : 0] = code;
}

size_t SelectedEol(TextForm form, unsigned char* eol) {
    size_t length = 0;
    auto put = [&](unsigned char code) {
        WriteUnit(form, code, eol + length);
        length += UnitWidth(form);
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

// The same rules over 16- or 32-bit units: only the units whose value is 0D or 0A are
// line ends. A unit that merely holds a 0D or 0A byte is a character like any other.
// Units are compared as they lie in memory, against a CR and an LF laid out the same way;
// with the width fixed, each compare is one load.
template <class Unit>
static void ScanUnitsPlain(size_t start, TextForm form) {
    constexpr size_t Width = sizeof(Unit);
    unsigned char eol[MaxEolLength];
    const size_t eolLength = SelectedEol(form, eol);
    auto unitOf = [&](unsigned char code) {
        Unit unit;
        WriteUnit(form, code, reinterpret_cast<unsigned char*>(&unit));
        return unit;
    };
    const Unit cr = unitOf('\r'), lf = unitOf('\n');
    auto unitAt = [&](size_t at) {
        Unit unit;
        memcpy(&unit, InputImage + at, Width);
        return unit;
    };
    size_t i = start;
    for (; i + Width <= InputSize; i += Width) {
        Unit unit = unitAt(i);
        if (unit == cr) {
            PutBytes(eol, eolLength);
            // The look-ahead takes only a whole unit, never a last partial one.
            if (i + 2 * Width <= InputSize && unitAt(i + Width) == lf) i += Width;
        } else if (unit == lf) {
            PutBytes(eol, eolLength);
        } else {
            for (size_t k = 0; k < Width; ++k) PutByte(InputImage[i + k]);
        }
    }
    // The last bytes, too few for a whole unit, are copied as they are.
    for (; i < InputSize; ++i) PutByte(InputImage[i]);
}

void ScanUnitsPlainFrom(size_t start, TextForm form) {
    if (UnitWidth(form) == 4) ScanUnitsPlain<uint32_t>(start, form);
    else ScanUnitsPlain<uint16_t>(start, form);
}

void ScanImagePlain() {
    TextForm form = ImageTextForm();
    if (form == SingleBytes) ScanBytesPlainFrom(0);
    else ScanUnitsPlainFrom(0, form);
}
