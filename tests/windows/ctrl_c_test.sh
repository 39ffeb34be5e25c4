#!/usr/bin/env bash
# Ctrl+C during an in-place conversion under Wine: SIGINT to the process reaches its
# console control handler as CTRL_C_EVENT. Whenever it arrives, the file must hold its
# old or its new content, and no temporary file of the program's may be left.
set -euo pipefail
source "$(dirname "$0")/../skip.sh"
need wine wine
need python3 python3
program=$1
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
file=$folder/file
windows_file="Z:${file//\//\\}"

python3 - "$folder" <<'PYTHON'
import sys
lines = [b"line %d of a large file" % n for n in range(1_000_000)]
open(sys.argv[1] + "/original", "wb").write(b"\r\n".join(lines) + b"\r\n")
open(sys.argv[1] + "/converted", "wb").write(b"\n".join(lines) + b"\n")
PYTHON

for delay in 0.05 0.1 0.2 0.3 0.5 0.8; do
  cp "$folder/original" "$file"
  wine "$program" "$windows_file" "$windows_file" lf >/dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -INT "$pid" 2>/dev/null || true
  wait "$pid" || true
  if ! cmp -s "$file" "$folder/original" && ! cmp -s "$file" "$folder/converted"; then
    echo "stopped after ${delay}s: the file holds neither the old nor the new content"; exit 1
  fi
  if grep -q '^\.mordrin-' <<<"$(ls -A "$folder")"; then
    echo "stopped after ${delay}s: a temporary file was left"; ls -A "$folder"; exit 1
  fi
done
echo "6 stops, every one left the old or the new content"
