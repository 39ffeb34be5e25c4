# Sourced by the shell tests. A test that cannot run on this machine says why and ends
# with status 77, which CTest reports as Skipped.
skip() { echo "skipped: $*"; exit 77; }
# Skips the test unless the program is installed, naming the package that brings it.
need() { command -v "$1" >/dev/null || skip "$1 is not installed (package $2)"; }
