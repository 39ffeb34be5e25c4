#pragma once
// The test build's system calls for data files: each call is counted, every write
// request is recorded with the size asked for, and one chosen call (or a few in a row)
// can be made to fail or to be carried out only in part, or have another program's
// change happen just before it. The kinds are POSIX's; the
// Windows calls count as the kind they stand for (CreateFileW as an open, or as a
// make-temp when it makes a new file; GetFileInformationByHandle and GetFileSizeEx as
// fstat; FlushFileBuffers as fsync; ReplaceFileW and MoveFileExW as rename; DeleteFileW
// and a delete by handle as unlink; GetSecurityInfo as get-attribute; setting a file's
// attributes as set-attribute).

#include <cstddef>

enum SyscallKind { CallOpen, CallMakeTemp, CallFstat, CallRead, CallWrite, CallFsync, CallClose,
                   CallRename, CallUnlink, CallTruncate, CallOwner, CallMode, CallListAttributes,
                   CallGetAttribute, CallSetAttribute, CallGetFlags, CallSetFlags, CallStat, CallLink, CallRemoveAttribute,
                   CallGetFsAttributes, CallSetFsAttributes, CallLease, CallOpenPath, CallKinds };

// In place of an error number: carry out only half of a read or write request; answer
// a read as if the file had ended; or take none of a write and report no error.
constexpr int Partly = -1;
constexpr int EarlyEnd = -2;
constexpr int NoProgress = -3;
// Or report success and do nothing, as a file system that accepts a change and drops it.
constexpr int Ignored = -4;

constexpr size_t MaxRecordedWrites = 4096;

struct SyscallFault {
    SyscallKind kind;
    int call;   // 1 for the first call of kind; 0 fails nothing
    int count;  // how many calls in a row fail from call on
    int error;  // the error number the failing call reports, Partly, EarlyEnd or NoProgress
};

struct SyscallScript {
    SyscallKind failKind;
    int failCall;    // 1 for the first call of failKind; 0 fails nothing
    int failCount;   // how many calls in a row fail from failCall on
    int failError;   // the error number the failing call reports, Partly or EarlyEnd
    int raiseSignal; // raised by the chosen call before it goes on as failError says
    // Renamed over swapTo by the chosen call before it goes on: another file taking the
    // name of the one the run works on. Or the two exchanged, so that a folder becomes a
    // link and the other way round.
    char swapFrom[512];
    char swapTo[512];
    bool swapExchanges;
    // Has a line appended to it, or is rewritten keeping its size and times, by the
    // chosen call before it goes on: another program writing to the file the run works on.
    char writeTo[512];
    bool writeAppends;
    // Has the mode of this file changed to newMode by the chosen call: another program
    // changing what the file is besides its content.
    char modeOf[512];
    unsigned newMode;
    SyscallFault alsoFault;  // a second failure, for the path that only a first one opens
    // A command of the system's shell run just before the call of that kind and number:
    // another program acting at a moment of its own, besides the chosen call.
    SyscallKind commandKind;
    int commandCall;
    char command[1024];
    int calls[CallKinds];
    // Every call in the order made, by kind, as far as there is room.
    size_t orderCount;
    SyscallKind order[MaxRecordedWrites];
    size_t writeCount;
    size_t writeSizes[MaxRecordedWrites];
};

// Lives in memory shared with a child process, so that a run there reports back.
SyscallScript& Script();
// Forgets all counts and records; makes the k-th call of the kind (and the count - 1
// after it) fail as given.
void ResetScript(SyscallKind failKind = CallOpen, int failCall = 0, int failError = 0,
                 int raiseSignal = 0, int failCount = 1);
// Makes a second call fail as well, besides the one ResetScript chose.
void AlsoFail(SyscallKind kind, int call, int error, int count = 1);
// Has the call ResetScript chose first put another file in place of path, or exchange
// the two.
void SwapInBefore(const char* from, const char* path, bool exchange = false);
// Has the call ResetScript chose first append a line to the file at path, or rewrite it
// with every l made L, keeping its size and times.
void AppendBefore(const char* path);
void RewriteBefore(const char* path);
// Has the call ResetScript chose first give the file at path another mode.
void ChangeModeBefore(const char* path, unsigned mode);
// Has the call-th call of the kind first run the command in the system's shell.
void RunBefore(SyscallKind kind, int call, const char* command);
// Forgets all counts and records, keeping what the script says is to fail.
void ForgetCalls();
// Puts the file at from in place of the one at to, or exchanges the two; appends a line
// to a file. The system's own part of the script.
void SwapNames(const char* from, const char* to, bool exchange);
void WriteTo(const char* path, bool append);
void ChangeMode(const char* path, unsigned mode);
// Writes what had to wait for the run to let go of the file, once it has.
void WriteWaiting();
// Counts a call of the kind; 0 when it goes ahead as usual, otherwise the error number
// it is to report, Partly or EarlyEnd.
int Scripted(SyscallKind kind);
