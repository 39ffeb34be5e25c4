// Whether an image already has the asked line ends, so that converting it in place would
// change nothing: the plain check, a unit at a time by the scan's own rules, and the one
// a run uses, which for bytes lets the C library's fast search find the line ends.
#include <cstring>

#include "scan.h"

bool ImageIsAsAskedPlain() {
    TextForm form = ImageTextForm();
    const size_t unit = UnitWidth(form);
    const size_t low = form == Utf16BigEndian || form == Utf32BigEndian ? unit - 1 : 0;
    auto unitIs = [&](size_t at, unsigned char code) {
        if (at + unit > InputSize) return false;
        for (size_t byte = 0; byte < unit; ++byte)
            if (InputImage[at + byte] != (byte == low ? code : 0)) return false;
        return true;
    };
    for (size_t i = 0; i + unit <= InputSize; i += unit) {
        if (unitIs(i, '\r')) {
            // A CR stays only where it is the asked line end: a lone one for CR, the first
            // of a pair for CR LF.
            bool pair = unitIs(i + unit, '\n');
            if (EolType == EolLf || (EolType == EolCr) == pair) return false;
            if (pair) i += unit;
        } else if (unitIs(i, '\n') && EolType != EolLf) {
            return false;
        }
    }
    return true;
}

bool ImageIsAsAsked() {
    if (ImageTextForm() != SingleBytes) return ImageIsAsAskedPlain();
    const unsigned char* image = InputImage;
    const size_t size = InputSize;
    auto find = [&](const unsigned char* from, unsigned char code) {
        return static_cast<const unsigned char*>(memchr(from, code, static_cast<size_t>(image + size - from)));
    };
    if (EolType == EolLf) return find(image, '\r') == nullptr;
    if (EolType == EolCr) return find(image, '\n') == nullptr;
    // Every LF follows a CR, and there are as many CRs as LFs: then no CR can be without
    // the LF after it.
    size_t lfs = 0, crs = 0;
    for (const unsigned char* at = image; (at = find(at, '\n')) != nullptr; ++at, ++lfs)
        if (at == image || at[-1] != '\r') return false;
    for (const unsigned char* at = image; (at = find(at, '\r')) != nullptr; ++at) ++crs;
    return crs == lfs;
}
