#!/usr/bin/env bash
# The Debian package passes Debian's own checks: lintian reports no error and no warning.
set -euo pipefail
source "$(dirname "$0")/skip.sh"
need lintian lintian
need file file  # cpack reads the binary's kind with it
build=$1
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT

(cd "$build" && cpack -G DEB -B "$output" >/dev/null)
# lintian leaves files of its own in the temporary folder; they go with ours.
TMPDIR=$output lintian --fail-on error,warning "$output"/mordrin_*.deb
