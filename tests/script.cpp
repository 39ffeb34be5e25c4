// What the script of system calls keeps, whichever system's calls it stands in for.
#include <algorithm>
#include <csignal>
#include <iterator>

#include "scripted_syscalls.h"

void ResetScript(SyscallKind failKind, int failCall, int failError, int raiseSignal, int failCount) {
    Script() = SyscallScript{};
    Script().failKind = failKind;
    Script().failCall = failCall;
    Script().failCount = failCount;
    Script().failError = failError;
    Script().raiseSignal = raiseSignal;
}

void ForgetCalls() {
    SyscallScript& script = Script();
    std::fill(std::begin(script.calls), std::end(script.calls), 0);
    script.writeCount = 0;
}

// Counts the call; 0 when it goes ahead as usual, otherwise what the script makes of it.
int Scripted(SyscallKind kind) {
    SyscallScript& script = Script();
    int call = ++script.calls[kind];
    if (kind != script.failKind || call < script.failCall || call >= script.failCall + script.failCount) return 0;
    if (script.raiseSignal != 0) raise(script.raiseSignal);
    return script.failError;
}

