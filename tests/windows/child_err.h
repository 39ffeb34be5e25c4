#pragma once
// What the last child run wrote on standard error. The shared ChildRun carries standard
// output alone; on Windows the run's explanation is read from here.
#include <string>

const std::string& LastChildErr();
