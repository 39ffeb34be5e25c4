#!/usr/bin/env bash
# The Windows installer under Wine: it puts the program and its text files under Program
# Files and that folder on the system PATH, where mordrin.exe then runs by its bare name;
# it shows in the installed programs with its version; a newer version replaces it; and
# uninstalling removes all of it. Skipped (status 77) without wixl, msibuild or Wine.
set -euo pipefail
source "$(dirname "$0")/../skip.sh"
need wixl wixl
need msibuild msitools
need wine wine
need winepath wine
# A release's build makes the installer at the commit's time.
[[ -z ${SOURCE_DATE_EPOCH:-} ]] || need faketime faketime
build=$1
version=$2
source=$3
strip=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*"; exit 1; }

bash "$source/cmake/windows_installer.sh" "$build" "$version" "$work" "$strip"
old=$work/mordrin-$version-win64.msi
# The same release one version on, with the codes a new version would have. Windows
# Installer tells versions apart by their first three numbers only.
newer_version=${version%.*}.$((${version##*.} + 1))
mkdir "$work/newer"
sed -e "s/Version=\"$version\"/Version=\"$newer_version\"/" \
    -e 's/Product Id="[^"]*"/Product Id="0B5D7E9A-1C3F-4E6A-8B2D-4F6A8C0E2B4D"/' \
    -e 's/Package Id="[^"]*"/Package Id="9D1F3B5C-7E9A-4C1E-A3B5-7C9E1A3C5E7F"/' "$build/mordrin.wxs" > "$work/newer/mordrin.wxs"
cp "$build/mordrin.exe" "$build/README.txt" "$build/LICENSE.txt" "$work/newer/"
bash "$source/cmake/windows_installer.sh" "$work/newer" "$newer_version" "$work" "$strip"
newer=$work/mordrin-$newer_version-win64.msi

installed="$WINEPREFIX/drive_c/Program Files/mordrin"
environment='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
path_value() { wine reg query "$environment" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'; }
versions() { wine reg query "$uninstall" /s | tr -d '\r' | grep -A1 'DisplayName *REG_SZ *mordrin$' |
             sed -n 's/^ *DisplayVersion *REG_SZ *//p'; }

# Whatever happens, the prefix is left as it was found: Wine's uninstall leaves an empty
# element on PATH, and Wine's cmd stops searching PATH at one.
path_before=$(path_value)
cleanup() {
  wine msiexec /x "$(winepath -w "$newer")" /qn 2>/dev/null || true
  wine msiexec /x "$(winepath -w "$old")" /qn 2>/dev/null || true
  wine reg add "$environment" /v PATH /t REG_EXPAND_SZ /d "$path_before" /f >/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

wine msiexec /i "$(winepath -w "$old")" /qn || fail "the install failed"
for file in mordrin.exe README.txt LICENSE.txt; do [[ -f $installed/$file ]] || fail "not installed: $file"; done
grep -q $'\r$' "$installed/README.txt" || fail "README.txt does not have CR LF line ends"
[[ $(path_value) == *'C:\Program Files\mordrin\'* ]] || fail "the folder is not on PATH: $(path_value)"
[[ $(versions) == "$version" ]] || fail "the installed programs show [$(versions)], not $version"
# Without arguments it prints its usage and ends with status 2.
status=0
usage=$(wine cmd /c mordrin.exe | tr -d '\r') || status=$?
[[ $usage == *"usage: mordrin <infile> <outfile> <cr|lf|crlf>"* && $status == 2 ]] ||
  fail "mordrin.exe does not run by its bare name: status $status, [$usage]"

wine msiexec /i "$(winepath -w "$newer")" /qn || fail "the upgrade failed"
[[ $(versions) == "$newer_version" ]] || fail "after the upgrade the installed programs show [$(versions)]"

wine msiexec /x "$(winepath -w "$newer")" /qn || fail "the uninstall failed"
[[ ! -e $installed ]] || fail "left after uninstalling: $(ls -A "$installed")"
[[ $(path_value) != *'mordrin'* ]] || fail "still on PATH after uninstalling: $(path_value)"
[[ -z $(versions) ]] || fail "still in the installed programs: $(versions)"
echo "installed, run by name, upgraded and removed"
