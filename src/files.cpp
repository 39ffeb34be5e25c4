#include "converter.h"

unsigned char* InputImage = nullptr;
size_t InputSize = 0;
ByteFile WorkFile;

static const char ReadFailure[] = "error reading input file";

// Which file the input was, to recognise it again when the output names the same file.
static FileIdentity InputIdentity;

// First guess for an input whose length is known only at its end; doubled as it fills.
constexpr size_t UnknownSizeStart = 64 * 1024;

static void LoadToEnd() {
    size_t capacity = UnknownSizeStart;
    InputImage = AllocateImage(capacity);
    for (;;) {
        int64_t got = ReadUpTo(WorkFile, InputImage + InputSize, capacity - InputSize);
        EndOnIoError(ReadFailure);
        InputSize += static_cast<size_t>(got);
        if (InputSize < capacity) return;
        InputImage = GrowImage(InputImage, capacity, 2 * capacity);
        capacity *= 2;
    }
}

// Whether the run converts the input in place. Settled once, while the input is opened:
// the output path names the input's own entry however spelled, or it led to the input's
// file just before or just after the open. Looked at later, the name might lead
// elsewhere by then, and the run would write wherever another program had pointed it.
bool ConvertsInPlace = false;

static bool SamePath(const NativeChar* one, const NativeChar* other) {
    for (; *one != 0 && *one == *other; ++one, ++other) {}
    return *one == *other;
}

void LoadInput(const NativeChar* path, const NativeChar* outputPath) {
    // Whether the output may be the input's own file decides how the input is opened, so
    // it is asked first: in place, the open itself must not follow a link another user
    // may change, nor wait for a FIFO or a lease. The same name however spelled is in
    // place whatever it holds at the moment, so that another program cannot have the run
    // take it for another file by changing what it holds between two looks.
    FileIdentity inputBefore, outputBefore, outputAfter;
    bool before = IdentityOfPath(outputPath, outputBefore);
    bool guarded = SamePath(path, outputPath) || SamePlace(path, outputPath) ||
                   (before && IdentityOfPath(path, inputBefore) && SameFile(inputBefore, outputBefore));
    BindFile(WorkFile, path);
    OpenExisting(WorkFile, guarded);
    EndOnIoError("error opening file for read");
    bool after = IdentityOfPath(outputPath, outputAfter);
    ConvertsInPlace = guarded || (before && SameFile(outputBefore, WorkFile.identity)) ||
                      (after && SameFile(outputAfter, WorkFile.identity));
    // Read whole and written back, a FIFO or a device would be another one by then.
    if (ConvertsInPlace && !WorkFile.identity.regular) {
        Refuse("it is not a regular file, and only a regular file is converted in place");
        EndOnIoError(ReadFailure);
    }
    int64_t size = FileSize(WorkFile);
    EndOnIoError(ReadFailure);
    InputIdentity = WorkFile.identity;
    // Pipes, devices and files such as those under /proc tell no length; they are read to
    // their end. A regular file is read for exactly the length it had when asked.
    if (size == 0) {
        LoadToEnd();
    } else {
        InputImage = AllocateImage(static_cast<size_t>(size));
        InputSize = ReadBlock(WorkFile, InputImage, static_cast<size_t>(size));
        EndOnIoError(ReadFailure);
    }
    CloseFile(WorkFile);
    EndOnIoError(ReadFailure);
}

void CreateOutput(const NativeChar* path) {
    BindFile(WorkFile, path);
    // Converting a file in place must never leave it half written, nor lose anything it
    // had besides its content, nor write anywhere but into the file that was read.
    if (ConvertsInPlace) OpenInPlace(WorkFile, InputIdentity, InputImage, InputSize);
    else CreateOrEmptyFile(WorkFile);
    EndOnIoError("error opening file for write");
}
