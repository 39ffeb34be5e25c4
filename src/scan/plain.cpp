// The plain scan, one byte or unit at a time, and how the line ends look in the input
// and in the output.
#include "scan.h"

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
