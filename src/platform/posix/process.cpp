#include "inplace.h"
#include "platform/shown.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#if defined(__x86_64__)
// The C library's header writes C's _Bool, which only GCC takes in C++ as well.
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#endif
#include <sys/uio.h>
#include <unistd.h>

// Defined by the linker at the start of the program's image; places in the code are
// reported relative to it, so that they fit eight hex digits and do not change from run
// to run.
extern "C" char __executable_start[];


static int ArgumentTotal = 0;
static char** ArgumentList = nullptr;

void StartRun(int argc, char** argv) {
    // A closed standard descriptor would be handed out again by the next open, so a data
    // file could land on descriptor 1 and a message inside that file. Fill the gap first.
    for (int standard = 0; standard <= 2; ++standard) {
        if (fcntl(standard, F_GETFD) == -1 && errno == EBADF &&
            open("/dev/null", O_RDWR) != standard) {
            _exit(ExitFileError);
        }
    }
    // A reader that has gone away must not kill the run: the message is just dropped.
    // A file-size limit must show as a failed write, which is reported, not as a signal.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    ArgumentTotal = argc;
    ArgumentList = argv;
}

int RawArgumentCount() { return ArgumentTotal; }

const char* RawArgument(int index) { return ArgumentList[index]; }

void WriteMessageLine(const char* text) {
    char lineEnd[] = "\r\n";
    iovec parts[2] = {{const_cast<char*>(text), strlen(text)}, {lineEnd, 2}};
    // Text and line end go out in one request so that lines from several runs sharing a
    // console do not interleave. A failure is dropped on purpose.
    ssize_t written = writev(STDOUT_FILENO, parts, 2);
    (void)written;
}

void WriteExplanation(const char* path, const char* reason) {
    std::string line = "mordrin: ";
    if (path != nullptr) line += Shown(path) + ": ";
    line += Shown(reason) + "\n";
    // One request, as for a message line; a failure is dropped on purpose.
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}

void EndRun(int status) {
    DiscardReplacement();
    exit(status);
}

[[noreturn]] static void RunTimeError(int code, const void* place) {
    char report[64];
    auto offset = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(place) -
                                        reinterpret_cast<uintptr_t>(__executable_start));
    snprintf(report, sizeof report, "Runtime error%4d at %08X", code, offset);
    WriteMessageLine(report);
    WriteExplanation(nullptr, "there is not enough memory to hold the whole input; nothing was written");
    EndRun(code);
}

// A large block starts on a huge page, so that every whole huge page of it can be one;
// its last, partial one is made whole when at least half of it is used, and otherwise
// left in small pages, so that memory never exceeds the input by more than half a huge
// page. Each small page costs a fault of its own, up to 511 of them for a tail.
constexpr size_t HugePage = 2 << 20;

static size_t MappedLength(size_t size) {
    size_t length = size + 2;
    bool roundUp = length >= HugePage && length % HugePage >= HugePage / 2;
    return roundUp ? (length + HugePage - 1) & ~(HugePage - 1) : length;
}

// Mapped rather than taken from the heap: the pages come zeroed already, and a large
// block can use huge pages, which makes faulting it in far cheaper than 4 KiB at a time.
// A large block is mapped a huge page longer than asked, to start it on one; the rest
// is never touched, and takes no memory.
static unsigned char* MapZeroed(void* old, size_t oldLength, size_t length, const void* caller) {
    void* block;
    if (old != nullptr) {
        block = mremap(old, oldLength, length, MREMAP_MAYMOVE);
    } else {
        size_t span = length < HugePage ? length : length + HugePage;
        block = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block != MAP_FAILED && span != length) {
            auto start = (reinterpret_cast<uintptr_t>(block) + HugePage - 1) & ~(HugePage - 1);
            block = reinterpret_cast<void*>(start);
        }
    }
    if (block == MAP_FAILED) RunTimeError(RunTimeErrorOutOfMemory, caller);
    madvise(block, length, MADV_HUGEPAGE);
    return static_cast<unsigned char*>(block);
}

__attribute__((noinline)) unsigned char* AllocateImage(size_t size) {
    return MapZeroed(nullptr, 0, MappedLength(size), __builtin_return_address(0));
}

__attribute__((noinline)) unsigned char* GrowImage(unsigned char* block, size_t oldSize,
                                                   size_t newSize) {
    return MapZeroed(block, MappedLength(oldSize), MappedLength(newSize), __builtin_return_address(0));
}

#if defined(__x86_64__)
bool ProcessorRuns(InstructionSet set) {
    switch (set) {
        case Sse42AndPopcnt:
            return CPU_FEATURE_ACTIVE(SSE4_2) && CPU_FEATURE_ACTIVE(POPCNT);
        case Avx2:
            return CPU_FEATURE_ACTIVE(AVX2);
        case Avx512ForTheScan:
            return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512VL) &&
                   CPU_FEATURE_ACTIVE(AVX512_VBMI) && CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(BMI2);
    }
    return false;
}
#else
bool ProcessorRuns(InstructionSet) { return false; }
#endif
