#include "converter.h"

int32_t EolType = 0;

// The release this program belongs to, for `mordrin --version` and for whoever looks
// into the file.
extern "C" __attribute__((used)) const char MordrinVersion[] = "mordrin " MORDRIN_VERSION;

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

static const char RefusedLine[] = "error opening file for write";

void SelectEolType(const NativeChar* keyword) {
    auto is = [keyword](const char* word) { return SameText(keyword, word); };
    if (is("CR") || is("cr")) EolType = EolCr;
    else if (is("LF") || is("lf")) EolType = EolLf;
    else if (is("CRLF") || is("crlf")) EolType = EolCrLf;
    else {
        WriteMessageLine("invalid EOL type for output file");
        WriteExplanation(nullptr, "the line end to write is cr, lf or crlf, in lower or upper case");
        EndRun(ExitUsage);
    }
}

void EndOnIoError(const char* message) {
    int error = TakeIoError();
    if (error == 0) return;
    // A refused run writes nothing, whichever step refuses it.
    WriteMessageLine(error == RunRefused ? RefusedLine : message);
    WriteExplanation(WorkFile.path, FailureReason(error));
    EndRun(ExitFileError);
}

static void WriteUsage() {
    WriteMessageLine("program to convert text files EOL, from any to CR, LF, or CRLF");
    WriteMessageLine("usage: mordrin <infile> <outfile> <cr|lf|crlf>");
}

void RunConverter() {
    // A lone --version or --help is a question, not a file to convert.
    if (ArgumentAt(2)[0] == 0) {
        if (SameText(ArgumentAt(1), "--version")) {
            WriteMessageLine(MordrinVersion);
            EndRun(ExitSuccess);
        }
        if (SameText(ArgumentAt(1), "--help")) {
            WriteUsage();
            EndRun(ExitSuccess);
        }
    }
    const NativeChar* keyword = ArgumentAt(3);
    if (keyword[0] == 0) {
        WriteUsage();
        EndRun(ExitUsage);
    }
    // The keyword is settled before any file is opened, so a refused run touches nothing.
    SelectEolType(keyword);
    LoadInput(ArgumentAt(1), ArgumentAt(2));
    // A file that already has the asked line ends is left as it is, in place: no new
    // file, no write, no flush, so that its times and everything else stay.
    if (ConvertsInPlace && ImageIsAsAsked()) EndRun(ExitSuccess);
    CreateOutput(ArgumentAt(2));
    ConvertImage();
    EndRun(ExitSuccess);
}
