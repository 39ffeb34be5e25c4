#!/usr/bin/env bash
# Another user attacks root's loop over that user's folder: for a fixed time, the user
# puts regular files, FIFOs, links to root's files, to a device and to root's folder,
# and folders in place of one another at random moments, while root runs the README's
# loop over the folder again and again. No file outside the user's own may change, no
# run may wait longer than a second or two, and the loop must have converted files.
#     hostile_test.sh <README.md> <mordrin> <seconds>
set -uo pipefail
readme=$1
program=$(realpath "$2")
seconds=$3
source "$(dirname "$0")/../skip.sh"
[ "$(id -u)" = 0 ] || skip "acting as another user needs root"
id nobody >/dev/null 2>&1 || skip "there is no user nobody"
need setpriv util-linux
need python3 python3
python=$(command -v /usr/bin/python3 || command -v python3)

loop=$(awk '/^<!-- tests\/readme_loop_test.sh runs the two loops below as they stand. -->$/ { marked = 1; next }
            marked && /^```/ { if (inside) exit; inside = 1; next }
            marked && inside { print }' "$readme")
[[ $loop == find* ]] || { echo "the README's loop is not where this test looks"; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
cleanup() {
  [ -n "${attacker:-}" ] && kill "$attacker" 2>/dev/null && wait "$attacker" 2>/dev/null
  [ -n "${device:-}" ] && losetup -d "$device" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Root's own: a file nobody may read, a folder, a block device over an image of root's,
# and a device that never ends.
mkdir -m 700 "$work/root"
printf 'root:x:0:0:root:/root:/bin/bash\r\n' > "$work/root/passwd"
chmod 600 "$work/root/passwd"
head -c 65536 /dev/urandom | tr -d '\000' | tr '\n' '\r' > "$work/root/image"
device=$(losetup -f --show "$work/root/image" 2>/dev/null) || device=
mknod -m 600 "$work/root/zero" c 1 5 2>/dev/null || cp /dev/null "$work/root/zero"
# daemon's file beside it, that nobody may not write either.
mkdir -m 755 "$work/daemon"
printf 'daemon\r\nfile\r\n' > "$work/daemon/file"
chown -R daemon "$work/daemon"
fingerprint() { (cd "$work" && find root daemon -printf '%p %i %s %T@ %C@ %m %u\n' | sort && cat root/passwd root/image daemon/file | md5sum); }
before=$(fingerprint)

# nobody's folder, with text to convert and a folder inside.
mkdir -m 755 "$work/home" "$work/home/sub"
for name in a b c d sub/e sub/f; do printf 'line one\r\nline two\r\n' > "$work/home/$name"; done
chown -R nobody "$work/home"

cat > "$work/attack.py" <<'PY'
import ctypes, os, random, sys, time
home, root, device, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
libc = ctypes.CDLL(None, use_errno=True)
def exchange(one, other):
    libc.renameat2(-100, one.encode(), -100, other.encode(), 2)
targets = [root + "/passwd", root + "/zero", root, root + "/image", "../" * 6 + root.lstrip("/") + "/passwd"]
if device:
    targets.append(device)
names = ["a", "b", "c", "d", "sub/e", "sub/f"]
end = time.time() + seconds
count = 0
while time.time() < end:
    name = os.path.join(home, random.choice(names))
    temporary = os.path.join(home, ".attack-%d" % count)
    count += 1
    what = random.randrange(6)
    try:
        if what == 0:
            with open(temporary, "wb") as new:
                new.write(b"evil:0:0::/root:/bin/sh\r\n" * random.randrange(1, 50))
            os.rename(temporary, name)
        elif what == 1:
            os.mkfifo(temporary)
            os.rename(temporary, name)
        elif what == 2:
            os.symlink(random.choice(targets), temporary)
            os.rename(temporary, name)
        elif what == 3:
            os.symlink(root, temporary)
            exchange(os.path.join(home, "sub"), temporary)
            exchange(os.path.join(home, "sub"), temporary)
            os.unlink(temporary)
        elif what == 4:
            os.mkdir(temporary)
            with open(os.path.join(temporary, "e"), "wb") as new:
                new.write(b"x\r\n")
            exchange(os.path.join(home, "sub"), temporary)
        else:
            time.sleep(random.random() / 1000)
    except OSError:
        pass
    for left in os.listdir(home):
        if left.startswith(".attack-") and random.random() < 0.5:
            path = os.path.join(home, left)
            try:
                if os.path.isdir(path) and not os.path.islink(path):
                    for inside in os.listdir(path):
                        os.unlink(os.path.join(path, inside))
                    os.rmdir(path)
                else:
                    os.unlink(path)
            except OSError:
                pass
PY
setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups "$python" "$work/attack.py" \
  "$work/home" "$work/root" "$device" "$seconds" &
attacker=$!

# The loop finds mordrin on PATH: here a wrapper that notes how long each run took.
mkdir "$work/bin"
cat > "$work/bin/mordrin" <<SH
#!/bin/sh
start=\$(date +%s%N)
"$program" "\$@"
status=\$?
echo "\$(( (\$(date +%s%N) - start) / 1000000 )) \$status" >> "$work/runs"
exit \$status
SH
chmod 755 "$work/bin/mordrin"
end=$((SECONDS + seconds))
loops=0
while ((SECONDS < end)); do
  (cd "$work/home" && PATH="$work/bin:$PATH" timeout 60 sh -c "$loop") >/dev/null 2>&1
  loops=$((loops + 1))
done
wait "$attacker"
attacker=

status=0
after=$(fingerprint)
[[ $before == "$after" ]] || { echo "root's or daemon's files changed:"; diff <(echo "$before") <(echo "$after"); status=1; }
runs=$(wc -l < "$work/runs")
converted=$(awk '$2 == 0' "$work/runs" | wc -l)
longest=$(sort -n "$work/runs" | tail -1 | cut -d' ' -f1)
echo "$loops loops, $runs runs, $converted with status 0, the longest $longest ms"
((converted > 0)) || { echo "nothing was converted: the attack left no room to work"; status=1; }
((longest < 2500)) || { echo "a run waited $longest ms"; status=1; }
exit $status
