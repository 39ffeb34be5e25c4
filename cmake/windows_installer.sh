#!/usr/bin/env bash
# Makes mordrin-<version>-win64.msi from a Windows build folder, with wixl from the
# configured .wxs, then adds with msibuild what wixl cannot write: the Environment table
# row that appends the install folder to the system PATH (and takes it off again on
# uninstall), and the two standard actions that carry it out.
#     windows_installer.sh <build folder> <version> <output folder> <strip program>
#
# With SOURCE_DATE_EPOCH set, the package is the same every time: wixl writes the time it
# runs at into the package, so it runs under faketime at that time, and the package code
# it draws at random is replaced by the one the .wxs derives from the version.
set -euo pipefail
build=$1
version=$2
output=$3
strip=$4
package=$output/mordrin-$version-win64.msi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program stripped, as in the zip, beside the text files the .wxs names.
"$strip" -o "$work/mordrin.exe" "$build/mordrin.exe"
cp "$build/README.txt" "$build/LICENSE.txt" "$build/mordrin.wxs" "$work/"
at_release_time=()
if [[ -n ${SOURCE_DATE_EPOCH:-} ]]; then
  command -v faketime >/dev/null || { echo "windows_installer.sh: SOURCE_DATE_EPOCH needs faketime" >&2; exit 1; }
  at_release_time=(faketime -f "@$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')")
  touch -d "@$SOURCE_DATE_EPOCH" "$work"/*
fi
(cd "$work" && TZ=UTC "${at_release_time[@]}" wixl --arch x64 -o "$package" mordrin.wxs)
package_code=$(sed -n 's/.*<Package Id="\([^"]*\)".*/\1/p' "$work/mordrin.wxs")
TZ=UTC "${at_release_time[@]}" msibuild "$package" -s "mordrin $version: rewrite the line endings of a file" \
  "The mordrin developers" "x64;1033" "{$package_code}"
# An Environment table in the form msibuild imports: column names, column types, then
# the table's name and key. "=-*PATH" sets the system variable PATH, removed on uninstall;
# "[~];" keeps what it held before and appends.
printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\nPathEntry\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n' \
  > "$work/Environment.idt"
TZ=UTC "${at_release_time[@]}" msibuild "$package" -i "$work/Environment.idt"
TZ=UTC "${at_release_time[@]}" msibuild "$package" -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)"
TZ=UTC "${at_release_time[@]}" msibuild "$package" -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"
