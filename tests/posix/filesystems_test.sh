#!/usr/bin/env bash
# The in-place tests again on each file system this machine can mount from an image:
# tmpfs, overlay (as in containers), xfs, btrfs, and FAT through FUSE. Needs root and loop devices; a file system
# whose tools or driver are missing is skipped with its reason, and if none can be
# mounted the whole test is skipped (status 77).
set -uo pipefail
cli_tests=$1
program=$2
skip=77
[ "$(id -u)" = 0 ] || { echo "skipped: mounting file systems needs root"; exit $skip; }

work=$(mktemp -d)
chmod 755 "$work"  # the unprivileged user of the tests must reach the mounts
mounted=()
cleanup() {
  for point in "${mounted[@]}"; do umount "$point" 2>/dev/null || fusermount -u "$point" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
ran=0 failed=0

# The image of a file system, mounted on a folder of its own open to every user.
mount_image() {
  local kind=$1 point=$work/$1
  mkdir -p "$point"
  case $kind in
    tmpfs) mount -t tmpfs -o size=256m tmpfs "$point" ;;
    overlay)
      mkdir -p "$work/lower" "$work/upper" "$work/overlay-work" &&
        mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$work/upper,workdir=$work/overlay-work" "$point" ;;
    xfs|btrfs)
      command -v "mkfs.$kind" >/dev/null || { echo "skipped $kind: no mkfs.$kind"; return 1; }
      truncate -s 512M "$work/$kind.img" && "mkfs.$kind" -q "$work/$kind.img" >/dev/null 2>&1 &&
        mount -o loop "$work/$kind.img" "$point" ;;
  esac || { echo "skipped $kind: it cannot be mounted here"; return 1; }
  mounted+=("$point")
  chmod 1777 "$point"
}

# The unit and end-to-end in-place tests, with every temporary folder on the mount.
for kind in tmpfs overlay xfs btrfs; do
  mount_image "$kind" || continue
  ran=$((ran + 1))
  echo "== $kind"
  TMPDIR=$work/$kind "$cli_tests" --gtest_brief=1 \
    --gtest_filter='InPlace.*:-InPlace.StoppedAtAnyMoment*:InPlace.KilledAtAnyMoment*' || failed=$((failed + 1))
done

# FAT holds no owner, mode or attributes; converting in place must work all the same.
echo "== FAT through FUSE"
if [ ! -e /dev/fuse ]; then
  echo "skipped FAT: no /dev/fuse"
elif ! command -v fusefat >/dev/null || ! command -v mkfs.vfat >/dev/null; then
  echo "skipped FAT: fusefat or mkfs.vfat missing (packages fusefat, dosfstools)"
else
  mkdir -p "$work/fat"
  mkfs.vfat -C "$work/fat.img" 8192 >/dev/null && fusefat -o rw+ "$work/fat.img" "$work/fat" >/dev/null 2>&1 &&
    mounted+=("$work/fat")
  if mountpoint -q "$work/fat"; then
    ran=$((ran + 1))
    printf 'one\r\ntwo\nthree\r' > "$work/fat/notes.txt"
    output=$("$program" "$work/fat/notes.txt" "$work/fat/notes.txt" lf)
    status=$?
    if [ "$status" = 0 ] && [ -z "$output" ] && [ "$(od -An -c "$work/fat/notes.txt" | tr -s ' ')" = " o n e \n t w o \n t h r e e \n" ] &&
       [ "$(ls -A "$work/fat")" = notes.txt ]; then
      echo "FAT: converted in place"
    else
      echo "FAT: status $status, output '$output', files: $(ls -A "$work/fat")"
      failed=$((failed + 1))
    fi
  else
    echo "skipped FAT: fusefat cannot mount here"
  fi
fi

[ "$ran" -gt 0 ] || exit $skip
echo "$ran file systems, $failed failed"
[ "$failed" = 0 ]
