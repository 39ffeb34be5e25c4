#!/usr/bin/env bash
# Makes mordrin-<version>-win64.msi from a Windows build folder, with wixl from the
# configured .wxs, then adds with msibuild what wixl cannot write: the Environment table
# row that appends the install folder to the system PATH (and takes it off again on
# uninstall), and the two standard actions that carry it out.
#     windows_installer.sh <build folder> <version> <output folder> <strip program>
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
(cd "$work" && wixl --arch x64 -o "$package" mordrin.wxs)
# An Environment table in the form msibuild imports: column names, column types, then
# the table's name and key. "=-*PATH" sets the system variable PATH, removed on uninstall;
# "[~];" keeps what it held before and appends.
printf 'Environment\tName\tValue\tComponent_\ns72\tl255\tL255\ts72\nEnvironment\tEnvironment\nPathEntry\t=-*PATH\t[~];[INSTALLDIR]\tProgram\n' \
  > "$work/Environment.idt"
msibuild "$package" -i "$work/Environment.idt"
msibuild "$package" -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('RemoveEnvironmentStrings', 3300)"
msibuild "$package" -q "INSERT INTO InstallExecuteSequence (Action, Sequence) VALUES ('WriteEnvironmentStrings', 5200)"
