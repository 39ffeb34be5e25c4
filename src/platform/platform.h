#pragma once
// The thin layer between the converter and the operating system: start and end of the
// run, the arguments, message lines on standard output and explanations on standard
// error, the one large memory block, and files of raw bytes whose failures are kept as a
// pending error rather than stopping the run. Each system has its own folder beside this
// file with its implementation and its native.h, which says what a path character and
// an open file's handle are there.

#include <cstddef>
#include <cstdint>

#include "native.h"

// The instruction sets that the x86-64 fast scans use beyond the processor's base, and
// whether this processor and system run them; false on other processors. Asked of what
// the system found out when the program started, since asking the processor again costs
// a run on a small file a tenth more, where it runs under a hypervisor.
enum InstructionSet {
    Sse42AndPopcnt,
    Avx2,
    Avx512ForTheScan  // F, BW, VL, VBMI and VBMI2, and BMI2
};
bool ProcessorRuns(InstructionSet set);

// Exit statuses of the runs the program ends itself.
constexpr int ExitSuccess = 0;
constexpr int ExitFileError = 1;
constexpr int ExitUsage = 2;
// The run-time error code for memory that cannot be had; it is also the exit status.
constexpr int RunTimeErrorOutOfMemory = 203;

// Makes the process safe to run and takes the arguments: from main's where the system
// hands them over split, or from the whole command line where the program splits it.
void StartRun(int argc, char** argv);
// The arguments in order, the program's own name first; an empty one takes a place.
int RawArgumentCount();
const NativeChar* RawArgument(int index);

// One line on standard output, ended by CR LF whatever the files use. A line that
// cannot be written is dropped: there is nowhere better to report it.
void WriteMessageLine(const char* text);
// Why a run failed, for the person at the console: "mordrin: PATH: REASON" as one line
// on standard error, with the system's own line end; without the path when path is null.
// Standard output keeps its message lines unchanged for the scripts that read them. A
// line that cannot be written is dropped.
void WriteExplanation(const NativeChar* path, const char* reason);

// Undoes an unfinished in-place conversion, then ends the process with the status.
[[noreturn]] void EndRun(int status);

// A block of size + 2 bytes, all zero. When memory is short the run ends with run-time
// error 203.
unsigned char* AllocateImage(size_t size);
// Enlarges a block from AllocateImage to newSize + 2 bytes; the new bytes are zero.
unsigned char* GrowImage(unsigned char* block, size_t oldSize, size_t newSize);

// A failing file operation stores a non-zero value here (the system's error number, or
// one of the values below); a successful one leaves it alone.
extern int PendingIoError;
constexpr int ReadShortfall = 100;
constexpr int WriteShortfall = 101;
// The run is refused for the sake of the file rather than failed: it was found as it
// should not be converted (a link someone else may change, something other than a
// regular file in place, a backup of an interrupted run). Nothing has been written.
constexpr int RunRefused = 102;
// Returns the pending error and resets it to 0.
int TakeIoError();
// Why the failure last taken happened, in words a user can act on: what the file layer
// found, with what to do about it, or else the system's own text for the error.
const char* FailureReason(int error);
// Makes a refusal pending, with its reason.
void Refuse(const char* reason);

// Which file an open handle is, to recognise it again by another path or link, and what
// it was when its size was taken, to see whether another program has changed it since.
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool regular = false;  // a file on disk, which may be replaced; not a device or pipe
    int64_t size = -1;
    int64_t modified = 0;  // the time of the last change to its content
    int64_t changed = 0;   // the time of the last change to the file in any way
};

// How an output that is the input file itself is written: to a new file that the close
// puts in the old one's place, or into the file itself, whose old content is kept in a
// backup until the close.
enum InPlaceWay { NotInPlace, ByReplacement, ByRewrite };

struct ByteFile {
    const NativeChar* path = nullptr;
    NativeHandle handle = NoHandle;
    InPlaceWay inPlace = NotInPlace;
    FileIdentity identity;  // what the last successful open found at path
};

void BindFile(ByteFile& file, const NativeChar* path);
// Opens an existing file for reading; a folder is refused. A regular file with a backup
// of an interrupted rewrite beside it is refused, since it may be cut short, and so is
// such a backup itself. When the output may be this very file (inPlace), the open is
// guarded: a link on the way is followed only where nobody but root, the caller or the
// file's owner can change it, anything but a regular file is refused without being
// opened, and no FIFO or lease makes the run wait.
void OpenExisting(ByteFile& file, bool inPlace);
// Creates the file, or empties it if it exists, and opens it for writing.
void CreateOrEmptyFile(ByteFile& file);
// Opens the output for converting in place the regular file that path led to when the
// input was opened. It must still be the input (identity), unchanged since its content
// was read; if not, nothing is written anywhere and the error is pending. Normally the
// output is a new file beside it, given everything the file has besides its content,
// which the close puts in the file's place unless the file has changed meanwhile; if the
// run ends first, the file is untouched. Where a new file cannot be given all of that,
// the file itself is opened and emptied, once its old content is safe in a backup beside
// it; if the run ends before the close, the old content is written back. A file with
// other hard links is never rewritten: it is refused instead.
void OpenInPlace(ByteFile& file, const FileIdentity& input, const unsigned char* content, size_t length);
// Whether the two paths name the same entry of the same folder, whatever that entry is
// now: then the output is the input's own name, however the two are spelled.
bool SamePlace(const NativeChar* one, const NativeChar* other);
// The identity of what path leads to, links followed; false when it leads to nothing.
// identity.regular tells a file on disk from a device, a FIFO or a folder.
bool IdentityOfPath(const NativeChar* path, FileIdentity& identity);
inline bool SameFile(const FileIdentity& one, const FileIdentity& other) {
    return one.volume == other.volume && one.index == other.index;
}
// The length of a regular file, noted in file.identity with its times; 0 for anything
// else, whose length is known only by reading it to its end. -1 when the query fails.
int64_t FileSize(ByteFile& file);
// Reads until count bytes have arrived or the file ends; returns how many arrived, or -1
// when a read fails.
int64_t ReadUpTo(ByteFile& file, void* block, size_t count);
// Reads exactly count bytes; fewer is a failure, unless the file's file system states a
// size it does not hold (the attribute files under /sys): then what arrived is its
// content. Returns how many arrived.
size_t ReadBlock(ByteFile& file, void* block, size_t count);
// One write request for count bytes, continued with the rest when the system takes only
// part of it. Also makes the request when count is 0.
void WriteBlock(ByteFile& file, const void* block, size_t count);
// Closes the file; a replacement is flushed to disk and put in the old file's place
// first, unless the old file has changed since it was read.
void CloseFile(ByteFile& file);
