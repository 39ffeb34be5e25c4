#!/usr/bin/env bash
# The Windows zip holds the program, the README and the LICENSE, the text files with
# CR LF line ends.
set -euo pipefail
source "$(dirname "$0")/../skip.sh"
need python3 python3
build=$1
version=$2
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT

(cd "$build" && cpack -G ZIP -B "$output" >/dev/null)
package=$output/mordrin-$version-win64.zip
[[ -f $package ]] || { echo "no package made: $(ls "$output")"; exit 1; }
python3 - "$package" <<'PYTHON'
import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
names = {name.split("/", 1)[1] for name in archive.namelist() if "/" in name and not name.endswith("/")}
expected = {"mordrin.exe", "README.txt", "LICENSE.txt"}
if names != expected:
    sys.exit(f"the zip holds {sorted(names)}, not {sorted(expected)}")
for name in archive.namelist():
    if name.endswith(".txt"):
        text = archive.read(name)
        if text.count(b"\n") == 0 or text.count(b"\n") != text.count(b"\r\n"):
            sys.exit(f"{name} does not have CR LF line ends throughout")
PYTHON
