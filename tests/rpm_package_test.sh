#!/usr/bin/env bash
# Builds the RPM package and checks what it holds, that its version is the project's
# throughout, that it is for the processor the binary is for and needs no library for a
# static binary, and that rpmlint finds nothing in it beyond what cmake/rpmlint.toml
# explains.
set -euo pipefail
source "$(dirname "$0")/skip.sh"
need rpmbuild rpm
need rpmlint rpmlint
build=$1
version=$2
source=$3
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT

(cd "$build" && cpack -G RPM -B "$output" >/dev/null)
package=$(echo "$output"/mordrin-"$version"-1.*.rpm)
[[ -f $package ]] || { echo "no package made"; exit 1; }

contents=$(rpm -qlp "$package")
for path in /usr/bin/mordrin /usr/share/man/man1/mordrin.1.gz /usr/share/bash-completion/completions/mordrin \
            /usr/share/doc/mordrin/copyright /usr/share/doc/mordrin/changelog.gz; do
  grep -qx "$path" <<<"$contents" || { echo "not in the package: $path"; exit 1; }
done
! grep -q lintian <<<"$contents" || { echo "the RPM package carries Debian's lintian override"; exit 1; }
[[ $(rpm -qp --queryformat '%{VERSION}' "$package") == "$version" ]] || { echo "the package is not version $version"; exit 1; }
changelog=$(rpm -qp --changelog "$package")
[[ ${changelog%%$'\n'*} == *" - $version-1" ]] || { echo "the changelog does not begin with $version-1"; exit 1; }
case $(readelf -h "$build/mordrin" | sed -n 's/^ *Machine: *//p') in
  AArch64) expected=aarch64 ;;
  *X86-64) expected=x86_64 ;;
  *) expected=unknown ;;
esac
architecture=$(rpm -qp --queryformat '%{ARCH}' "$package")
[[ $architecture == "$expected" ]] || { echo "a binary for $expected in a package for $architecture"; exit 1; }
if ! grep -q NEEDED <<<"$(readelf -d "$build/mordrin")"; then
  libraries=$(rpm -qp --requires "$package" | grep -v '^rpmlib(' || true)
  [[ -z $libraries ]] || { echo "a static binary, but the package requires: $libraries"; exit 1; }
fi
rpmlint -c "$source/cmake/rpmlint.toml" "$package"
