#include "converter.h"

// The release this program belongs to, for whoever looks into the file: the command line
// has no option that would print it.
extern "C" __attribute__((used)) const char MordrinVersion[] = "mordrin " MORDRIN_VERSION;

int main(int argc, char** argv) {
    StartRun(argc, argv);
    RunConverter();
}
