#!/usr/bin/env bash
# The Debian package passes Debian's own checks: lintian reports no error and no warning.
set -euo pipefail
build=$1
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT

(cd "$build" && cpack -G DEB -B "$output" >/dev/null)
# lintian leaves files of its own in the temporary folder; they go with ours.
TMPDIR=$output lintian --fail-on error,warning "$output"/mordrin_*.deb
