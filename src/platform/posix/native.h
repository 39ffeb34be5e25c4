#pragma once
// What the converter holds of POSIX: paths and arguments are byte strings, and an open
// file is a descriptor.
using NativeChar = char;
using NativeHandle = int;
constexpr NativeHandle NoHandle = -1;
