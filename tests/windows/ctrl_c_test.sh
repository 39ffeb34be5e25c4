#!/usr/bin/env bash
# Ctrl+C during an in-place conversion under Wine: SIGINT to the process reaches its
# console control handler as CTRL_C_EVENT. Whenever it arrives, the file must hold its
# old or its new content, no temporary file of the program's may be left, and the
# program must end: a run still going after a minute has hung, and fails the test.
# Usage: ctrl_c_test.sh <mordrin.exe> [rounds of the six stops]
set -euo pipefail
program=$1
rounds=${2:-1}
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

old=0 new=0
for round in $(seq "$rounds"); do
  for delay in 0.05 0.1 0.2 0.3 0.5 0.8; do
    cp "$folder/original" "$file"
    wine "$program" "$windows_file" "$windows_file" lf >/dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -INT "$pid" 2>/dev/null || true
    for ((tenths = 0; tenths < 600; tenths++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill -KILL "$pid" 2>/dev/null || true
      echo "round $round, stopped after ${delay}s: the program was still running a minute later"; exit 1
    fi
    wait "$pid" || true
    if cmp -s "$file" "$folder/original"; then
      old=$((old + 1))
    elif cmp -s "$file" "$folder/converted"; then
      new=$((new + 1))
    else
      echo "round $round, stopped after ${delay}s: the file holds neither the old nor the new content"; exit 1
    fi
    if grep '^\.' <<<"$(ls -A "$folder")" >/dev/null; then
      echo "round $round, stopped after ${delay}s: a file of the program's was left"; ls -A "$folder"; exit 1
    fi
  done
done
echo "$((old + new)) stops: $old left the old content, $new the new one, none hung"
