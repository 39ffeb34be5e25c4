#pragma once
// What the Windows file layer's parts share.
#include "platform/platform.h"

// Undoes an unfinished in-place conversion, so that the file keeps its old content.
void DiscardReplacement();
