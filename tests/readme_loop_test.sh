#!/usr/bin/env bash
# The README's two loops over a tree, run as they stand, with the built program first on
# PATH, over a tree that holds what a real one may: text with each kind of line end, a
# file already as asked, an empty file, a binary file, a UTF-16 file, and a file whose
# rewrite was cut short, emptied, with its backup beside it. Every file is converted,
# or named on standard error; the backup keeps the old content byte for byte; the
# sequential and the parallel loop leave the same tree.
#     readme_loop_test.sh <README.md> <mordrin>
set -uo pipefail
readme=$1
program=$2
source "$(dirname "$0")/skip.sh"
need grep grep
need xargs findutils

# The code blocks after the marker, first and second.
loop() {
  awk -v want="$1" '/^<!-- tests\/readme_loop_test.sh runs the two loops below as they stand. -->$/ { marked = 1; next }
                    marked && /^```/ { if (inside) { inside = 0; if (++n == want) exit; next } inside = 1; next }
                    marked && inside && n == want - 1 { print }' "$readme"
}
sequential=$(loop 1)
parallel=$(loop 2)
[[ $sequential == find* && $parallel == find* ]] || { echo "the README's loops are not where this test looks"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
ln -s "$(realpath "$program")" "$work/bin/mordrin"

make_tree() {
  mkdir -p "$1/docs/deep"
  printf 'one\r\ntwo\r\n' > "$1/windows.txt"
  printf 'one\rtwo\r' > "$1/docs/old-mac.txt"
  printf 'one\r\ntwo\nthree\r' > "$1/docs/deep/mixed.c"
  printf 'already\nas asked\n' > "$1/unix.txt"
  : > "$1/empty"
  printf 'PK\3\4\0\0\r\n\r\n' > "$1/archive.zip"
  printf '\377\376a\0\r\0\n\0' > "$1/utf16.txt"
  # A rewrite cut short: the file emptied, its old content in the backup.
  : > "$1/docs/notes.txt"
  printf 'the old\r\ncontent\r\n' > "$1/docs/.notes.txt.mordrin-backup"
}

check_tree() {
  local tree=$1 said=$2
  local failed=0
  expect_bytes() {
    cmp -s "$tree/$1" <(printf "$2") || { echo "$1 holds $(od -An -c "$tree/$1")"; failed=1; }
  }
  expect_bytes windows.txt 'one\ntwo\n'
  expect_bytes docs/old-mac.txt 'one\ntwo\n'
  expect_bytes docs/deep/mixed.c 'one\ntwo\nthree\n'
  expect_bytes unix.txt 'already\nas asked\n'
  expect_bytes archive.zip 'PK\3\4\0\0\r\n\r\n'
  expect_bytes utf16.txt '\377\376a\0\r\0\n\0'
  expect_bytes docs/notes.txt ''
  expect_bytes docs/.notes.txt.mordrin-backup 'the old\r\ncontent\r\n'
  [[ ! -s $tree/empty ]] || { echo "empty is not"; failed=1; }
  # What was passed over or refused is named, with the reason.
  for line in "passed over, not text: ./archive.zip" "passed over, not text: ./utf16.txt" \
              "mordrin: ./docs/notes.txt: a backup of a conversion that was cut short lies beside it" \
              "mordrin: ./docs/.notes.txt.mordrin-backup: it is the backup of a conversion that was cut short"; do
    grep -qF -- "$line" "$said" || { echo "not said: $line"; failed=1; }
  done
  [[ $(wc -l < "$said") == 4 ]] || { echo "said more than expected:"; cat "$said"; failed=1; }
  [[ $(find "$tree" -name '.mordrin-*' | wc -l) == 0 ]] || { echo "left behind: $(find "$tree" -name '.mordrin-*')"; failed=1; }
  return $failed
}

status=0
for which in sequential parallel; do
  make_tree "$work/$which"
  (cd "$work/$which" && PATH="$work/bin:$PATH" sh -c "${!which}") > "$work/$which.out" 2> "$work/$which.said"
  [[ ! -s $work/$which.out ]] || { echo "$which: standard output: $(cat "$work/$which.out")"; status=1; }
  check_tree "$work/$which" "$work/$which.said" || { echo "in the $which loop"; status=1; }
done
diff -r "$work/sequential" "$work/parallel" || { echo "the two loops left different trees"; status=1; }
# Run again, the loop changes nothing.
make_tree "$work/again"
(cd "$work/again" && PATH="$work/bin:$PATH" sh -c "$sequential") 2>/dev/null
before=$(cd "$work/again" && find . -type f -exec stat -c '%n %i %Y %Z' {} + | sort)
(cd "$work/again" && PATH="$work/bin:$PATH" sh -c "$sequential") 2>/dev/null
after=$(cd "$work/again" && find . -type f -exec stat -c '%n %i %Y %Z' {} + | sort)
[[ $before == "$after" ]] || { echo "a second run changed files"; status=1; }
exit $status
