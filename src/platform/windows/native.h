#pragma once
// What the converter holds of Windows: paths and arguments are strings of UTF-16 units,
// so that every name Windows allows reaches the file calls unchanged, and an open file
// is a handle.
using NativeChar = wchar_t;
using NativeHandle = void*;
constexpr NativeHandle NoHandle = nullptr;
