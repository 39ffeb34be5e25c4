// The Windows test program's entry: started by RunInChild, it is a run of the converter;
// otherwise it runs the tests.
#include <gtest/gtest.h>

#include <windows.h>

#include "converter.h"

int main(int argc, char** argv) {
    if (GetEnvironmentVariableW(L"MORDRIN_CHILD_RUN", nullptr, 0) > 0) {
        StartRun(argc, argv);
        RunConverter();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
