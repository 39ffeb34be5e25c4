#!/usr/bin/env bash
# The in-place tests again on one file system, mounted from an image or in memory, with
# every temporary folder on it:
#     filesystems_test.sh <tmpfs|overlay|ext4|xfs|btrfs|fat> <cli_tests> <mordrin> <unit_tests>
# tmpfs, overlay (as in containers), ext4, xfs and btrfs rerun the end-to-end in-place
# tests, and the in-place runs whose system calls fail or are disturbed one at a time. FAT through FUSE holds no owner, mode or hard link, which those tests set up, so
# there a file is converted in place end to end. Needs root, and loop devices or FUSE;
# when this machine cannot mount the file system the test is skipped (status 77) with
# its reason.
set -uo pipefail
kind=$1
cli_tests=$2
program=$3
unit_tests=$4
source "$(dirname "$0")/../skip.sh"

[ "$(id -u)" = 0 ] || skip "mounting a file system needs root"
case $kind in
  ext4) need mkfs.ext4 e2fsprogs ;;
  xfs) need mkfs.xfs xfsprogs ;;
  btrfs) need mkfs.btrfs btrfs-progs ;;
  fat)
    [ -e /dev/fuse ] || skip "no /dev/fuse"
    need fusefat fusefat
    need fusermount fuse3
    need mkfs.vfat dosfstools ;;
  tmpfs|overlay) ;;
  *) echo "no such file system in this test: $kind"; exit 2 ;;
esac
case $kind in
  ext4|xfs|btrfs) [ -e /dev/loop-control ] || [ -e /dev/loop0 ] || skip "no loop devices" ;;
esac

work=$(mktemp -d)
chmod 755 "$work"  # the unprivileged user of the tests must reach the mount
point=$work/$kind
mkdir "$point"
cleanup() {
  if mountpoint -q "$point"; then
    umount "$point" 2>/dev/null || fusermount -u "$point" 2>/dev/null || umount -l "$point"
  fi
  mountpoint -q "$point" || rm -rf "$work"
}
trap cleanup EXIT

case $kind in
  tmpfs) refusal=$(mount -t tmpfs -o size=256m tmpfs "$point" 2>&1) ;;
  overlay)
    mkdir "$work/lower" "$work/upper" "$work/overlay-work"
    # Files from the lower layer, which the overlay copies up when they are first written.
    chmod 777 "$work/lower"
    printf 'one\r\ntwo\r\n' > "$work/lower/by-root.txt"
    printf 'one\r\ntwo\r\n' > "$work/lower/by-another-user.txt"
    chmod 666 "$work/lower/by-another-user.txt"
    refusal=$(mount -t overlay overlay -o "lowerdir=$work/lower,upperdir=$work/upper,workdir=$work/overlay-work" \
              "$point" 2>&1) ;;
  ext4|xfs|btrfs)
    image=$work/$kind.img
    options=(-q)
    [ "$kind" = ext4 ] && options=(-q -F)
    truncate -s 512M "$image"
    made=$("mkfs.$kind" "${options[@]}" "$image" 2>&1) || skip "mkfs.$kind cannot make an image here: $made"
    refusal=$(mount -o loop "$image" "$point" 2>&1) ;;
  fat)
    made=$(mkfs.vfat -C "$work/fat.img" 8192 2>&1) || skip "mkfs.vfat cannot make an image here: $made"
    refusal=$(fusefat -o rw+ "$work/fat.img" "$point" 2>&1) ;;
esac
mountpoint -q "$point" || skip "$kind cannot be mounted here: $refusal"

if [ "$kind" = fat ]; then
  printf 'one\r\ntwo\nthree\r' > "$point/notes.txt"
  output=$("$program" "$point/notes.txt" "$point/notes.txt" lf)
  status=$?
  if [ "$status" = 0 ] && [ -z "$output" ] && [ "$(od -An -c "$point/notes.txt" | tr -s ' ')" = " o n e \n t w o \n t h r e e \n" ] &&
     [ "$(ls -A "$point")" = notes.txt ]; then
    echo "FAT: converted in place"
    exit 0
  fi
  echo "FAT: status $status, output '$output', files: $(ls -A "$point")"
  exit 1
fi

chmod 1777 "$point"
if [ "$kind" = overlay ]; then
  # Converted on the first run: replaced by root, rewritten by a user who may only write it.
  cp "$program" "$work/mordrin"
  chmod 755 "$work/mordrin"
  "$work/mordrin" "$point/by-root.txt" "$point/by-root.txt" lf || exit 1
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
    "$work/mordrin" "$point/by-another-user.txt" "$point/by-another-user.txt" lf || exit 1
  for file in by-root.txt by-another-user.txt; do
    [ "$(od -An -c "$point/$file" | tr -s ' ')" = " o n e \n t w o \n" ] || { echo "$file: $(od -An -c "$point/$file")"; exit 1; }
  done
  rm "$point/by-root.txt" "$point/by-another-user.txt"
fi
# The tests that stop and kill runs at random moments take seconds each; they run in the
# whole suite only.
TMPDIR=$point "$cli_tests" --gtest_brief=1 \
  --gtest_filter='InPlace.*:-InPlace.StoppedAtAnyMoment*:InPlace.KilledAtAnyMoment*' || exit 1
TMPDIR=$point "$unit_tests" --gtest_brief=1 --gtest_filter='InPlace*'
