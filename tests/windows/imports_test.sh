#!/usr/bin/env bash
# The program needs no DLL that does not come with Windows: it is linked statically.
set -euo pipefail
source "$(dirname "$0")/../skip.sh"
need x86_64-w64-mingw32-objdump binutils-mingw-w64-x86-64
program=$1
imports=$(x86_64-w64-mingw32-objdump -p "$program" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
[[ -n $imports ]] || { echo "no imports found in $program"; exit 1; }
for dll in $imports; do
  case $dll in
    kernel32.dll | msvcrt.dll | advapi32.dll | user32.dll | ntdll.dll) ;;
    *) echo "imports $dll, which Windows does not ship"; exit 1 ;;
  esac
done
echo "imports: $imports"
