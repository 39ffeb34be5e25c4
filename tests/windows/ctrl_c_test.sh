#!/usr/bin/env bash
# Ctrl+C during an in-place conversion under Wine: SIGINT to the process reaches its
# console control handler as CTRL_C_EVENT. Whenever it arrives, the file must hold its
# old or its new content, no file of the program's may be left, and the program must
# end: a run still going a minute after the stop has hung, and fails the test.
# Usage: ctrl_c_test.sh <mordrin.exe> [rounds of the six stops]
set -euo pipefail
source "$(dirname "$0")/../skip.sh"
need wine wine
need python3 python3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

# The signal is sent only while the run is this script's unreaped child, so that it can
# never reach another process that was given the same number after the run ended.
python3 - "$1" "${2:-1}" "$folder" <<'PYTHON'
import os, shutil, signal, subprocess, sys, time
program, rounds, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]
file = os.path.join(folder, "file")
windows_file = "Z:" + file.replace("/", "\\")
lines = [b"line %d of a large file" % n for n in range(1_000_000)]
original = b"\r\n".join(lines) + b"\r\n"
converted = b"\n".join(lines) + b"\n"
counts = {"old": 0, "new": 0}
for round in range(1, rounds + 1):
    for delay in (0.05, 0.1, 0.2, 0.3, 0.5, 0.8):
        where = f"round {round}, stopped after {delay}s"
        with open(file, "wb") as out:
            out.write(original)
        run = subprocess.Popen(["wine", program, windows_file, windows_file, "lf"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(delay)
        run.send_signal(signal.SIGINT)
        try:
            run.wait(timeout=60)
        except subprocess.TimeoutExpired:
            run.kill()
            run.wait()
            sys.exit(f"{where}: the program was still running a minute later")
        content = open(file, "rb").read()
        if content not in (original, converted):
            sys.exit(f"{where}: the file holds neither the old nor the new content")
        counts["old" if content == original else "new"] += 1
        left = [name for name in os.listdir(folder) if name != "file"]
        if left:
            sys.exit(f"{where}: a file of the program's was left: {left}")
print(f"{counts['old'] + counts['new']} stops: {counts['old']} left the old content, "
      f"{counts['new']} the new one, none hung")
PYTHON
