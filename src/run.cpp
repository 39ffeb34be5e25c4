#include "converter.h"

int32_t EolType = 0;

static const NativeChar NoArgument[] = {0};

const NativeChar* ArgumentAt(int position) {
    // An empty argument takes no position, as an empty quoted argument takes none on a
    // command line that the program splits itself.
    int found = 0;
    for (int index = 1; index < RawArgumentCount(); ++index) {
        const NativeChar* argument = RawArgument(index);
        if (argument[0] != 0 && ++found == position) return argument;
    }
    return NoArgument;
}

// Equal in length and in every unit; a wide unit equals a byte only when it has its value.
static bool SameText(const NativeChar* argument, const char* word) {
    for (; *word != '\0'; ++argument, ++word) {
        if (static_cast<uint32_t>(*argument) != static_cast<unsigned char>(*word)) return false;
    }
    return *argument == 0;
}

void SelectEolType(const NativeChar* keyword) {
    auto is = [keyword](const char* word) { return SameText(keyword, word); };
    if (is("CR") || is("cr")) EolType = EolCr;
    else if (is("LF") || is("lf")) EolType = EolLf;
    else if (is("CRLF") || is("crlf")) EolType = EolCrLf;
    else {
        WriteMessageLine("invalid EOL type for output file");
        EndRun(ExitUsage);
    }
}

void EndOnIoError(const char* message) {
    if (TakeIoError() != 0) {
        WriteMessageLine(message);
        EndRun(ExitFileError);
    }
}

void RunConverter() {
    const NativeChar* keyword = ArgumentAt(3);
    if (keyword[0] == 0) {
        WriteMessageLine("program to convert text files EOL, from any to CR, LF, or CRLF");
        WriteMessageLine("usage: mordrin <infile> <outfile> <cr|lf|crlf>");
        EndRun(ExitUsage);
    }
    // The keyword is settled before any file is opened, so a refused run touches nothing.
    SelectEolType(keyword);
    LoadInput(ArgumentAt(1), ArgumentAt(2));
    CreateOutput(ArgumentAt(2));
    ConvertImage();
    EndRun(ExitSuccess);
}
