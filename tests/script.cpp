// What the script of system calls keeps, whichever system's calls it stands in for.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "scripted_syscalls.h"

// Assigning a value-initialised script first zeroes the call counts, the call order and the write
// sizes, and it turns off alsoFault, the swap, write, mode and command hooks. Only the failure
// given here is then set, so nothing from an earlier test carries over.
void ResetScript(SyscallKind failKind, int failCall, int failError, int raiseSignal, int failCount) {
    Script() = SyscallScript{};
    Script().failKind = failKind;
    Script().failCall = failCall;
    Script().failCount = failCount;
    Script().failError = failError;
    Script().raiseSignal = raiseSignal;
}

// The aggregate follows SyscallFault's field order (kind, call, count, error), so count and error
// trade places compared with the parameter order.
void AlsoFail(SyscallKind kind, int call, int error, int count) { Script().alsoFault = {kind, call, count, error}; }

void SwapInBefore(const char* from, const char* path, bool exchange) {
    // snprintf with "%s" always ends the string with a zero byte and cuts a path longer than the
    // 511 bytes the array can hold.
    snprintf(Script().swapFrom, sizeof Script().swapFrom, "%s", from);
    snprintf(Script().swapTo, sizeof Script().swapTo, "%s", path);
    Script().swapExchanges = exchange;
}

void AppendBefore(const char* path) {
    snprintf(Script().writeTo, sizeof Script().writeTo, "%s", path);
    Script().writeAppends = true;
}

void RewriteBefore(const char* path) {
    snprintf(Script().writeTo, sizeof Script().writeTo, "%s", path);
    Script().writeAppends = false;
}

void ChangeModeBefore(const char* path, unsigned mode) {
    snprintf(Script().modeOf, sizeof Script().modeOf, "%s", path);
    Script().newMode = mode;
}

void RunBefore(SyscallKind kind, int call, const char* command) {
    Script().commandKind = kind;
    Script().commandCall = call;
    snprintf(Script().command, sizeof Script().command, "%s", command);
}

void ForgetCalls() {
    SyscallScript& script = Script();
    // Zeroing the counts makes the next call of each kind number 1 again, so failCall and
    // commandCall now count from this point.
    std::fill(std::begin(script.calls), std::end(script.calls), 0);
    script.writeCount = 0;
    script.orderCount = 0;
}

// Counts the call; 0 when it goes ahead as usual, otherwise what the script makes of it.
int Scripted(SyscallKind kind) {
    SyscallScript& script = Script();
    // Runs on every counted call, before the call is numbered.
    WriteWaiting();
    // Pre-increment numbers the first call 1. With failCall 2 and failCount 3, calls 2, 3 and 4
    // are chosen. With failCall 0, no call is chosen, since every call is at least 1 and so never
    // below 0 + 1.
    int call = ++script.calls[kind];
    // Only the first MaxRecordedWrites calls go into order; later ones are still counted in calls.
    if (script.orderCount < MaxRecordedWrites) script.order[script.orderCount++] = kind;
    bool chosen = kind == script.failKind && call >= script.failCall && call < script.failCall + script.failCount;
    if (chosen) {
        // The hooks run in this order (signal, swap, write, mode), all before the call itself goes
        // on.
        if (script.raiseSignal != 0) raise(script.raiseSignal);
        if (script.swapFrom[0] != '\0') SwapNames(script.swapFrom, script.swapTo, script.swapExchanges);
        if (script.writeTo[0] != '\0') WriteTo(script.writeTo, script.writeAppends);
        if (script.modeOf[0] != '\0') ChangeMode(script.modeOf, script.newMode);
    }
    // The command is tied to one call number of its own, whether or not the call was chosen. A
    // nonzero shell status ends the test program.
    if (script.command[0] != '\0' && kind == script.commandKind && call == script.commandCall) {
        if (std::system(script.command) != 0) abort();
    }
    const SyscallFault& also = script.alsoFault;
    // When both faults match the same call, alsoFault's error is the one returned.
    if (also.call != 0 && kind == also.kind && call >= also.call && call < also.call + also.count) return also.error;
    return chosen ? script.failError : 0;
}
