#pragma once
// What the POSIX file layer's parts share: the plain file calls, the in-place conversion
// and the copying of what a file has besides its content.
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "platform/platform.h"

// A file time as one count of nanoseconds.
inline int64_t TimeOf(const struct timespec& time) { return time.tv_sec * 1000000000LL + time.tv_nsec; }

// Makes a failure pending; an error number of 0 still counts as a failure.
void SetIoError(int error);
// Writes all count bytes, in one request where the system takes them all; false, with
// the error pending, when a request fails or makes no progress.
bool WriteAll(int handle, const void* block, size_t count);

// Gives the new file (to) what the old one (from) has besides its content. 0 when the
// new file now has all of it that its file system can hold; EPERM or EACCES when the
// caller may not give it something; another error number when a call failed.
int CarryMetadata(int from, int to);

// Finishes an in-place conversion: the replacement put in the file's place, or the
// rewritten file made safe and its backup removed.
void CloseInPlace(ByteFile& file);
// Undoes an unfinished in-place conversion, so that the file keeps its old content.
void DiscardReplacement();
