#!/usr/bin/env bash
# The manual page renders without a single warning, names every message the program can
# print, and its examples are commands a shell accepts. Skipped (status 77) without groff.
set -euo pipefail
source "$(dirname "$0")/skip.sh"
need groff groff-base
page=$1

# The device man uses on a UTF-8 terminal: a character it lacks is a warning here too.
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
[[ -z $warnings ]] || { echo "$warnings"; exit 1; }

text=$(groff -man -Tascii -rLL=200n -P-cbou "$page" | tr -s ' ')
for message in \
  "program to convert text files EOL, from any to CR, LF, or CRLF" \
  "usage: mordrin <infile> <outfile> <cr|lf|crlf>" \
  "invalid EOL type for output file" \
  "error opening file for read" \
  "error reading input file" \
  "error opening file for write" \
  "error writing output file" \
  "Runtime error 203 at"; do
  grep -qF -- "$message" <<<"$text" || { echo "not in the manual page: $message"; exit 1; }
done

# Each example as a reader would copy it: the page's escapes turned back into what they
# print. A lost quote or backslash would leave a command that does not parse.
examples=$(sed -n '/^\.EX$/,/^\.EE$/{/^\.E[XE]$/d;p}' "$page" | sed -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\e/\\/g')
[[ -n $examples ]] || { echo "no examples found in the manual page"; exit 1; }
bash -n <<<"$examples" || { echo "an example in the manual page is not a valid command:"; echo "$examples"; exit 1; }
