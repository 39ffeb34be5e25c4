#!/usr/bin/env bash
# The Debian package passes Debian's own checks: lintian reports no error and no warning.
set -euo pipefail
build=$1
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT

(cd "$build" && cpack -G DEB -B "$output" >/dev/null)
lintian --fail-on error,warning "$output"/mordrin_*.deb
