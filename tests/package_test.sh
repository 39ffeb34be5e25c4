#!/usr/bin/env bash
# Builds the Debian package and checks what it holds, that its version is the project's
# throughout, and that its dependencies are the ones the binary really has: none for a
# static binary, the C library for a dynamic one.
set -euo pipefail
source "$(dirname "$0")/skip.sh"
need dpkg-deb dpkg
need file file  # cpack reads the binary's kind with it
build=$1
version=$2
# A dynamic binary's dependencies are read off it by dpkg-shlibdeps.
if grep -q NEEDED <<<"$(readelf -d "$build/mordrin")"; then need dpkg-shlibdeps dpkg-dev; fi
output=$(mktemp -d)
trap 'rm -rf "$output"' EXIT

(cd "$build" && cpack -G DEB -B "$output" >/dev/null)
package=$(echo "$output"/mordrin_"$version"_*.deb)
[[ -f $package ]] || { echo "no package made"; exit 1; }

contents=$(dpkg-deb --contents "$package")
for path in ./usr/bin/mordrin ./usr/share/man/man1/mordrin.1.gz \
            ./usr/share/bash-completion/completions/mordrin ./usr/share/doc/mordrin/copyright \
            ./usr/share/doc/mordrin/changelog.gz; do
  grep -q " $path\$" <<<"$contents" || { echo "not in the package: $path"; exit 1; }
done

[[ -n $(dpkg-deb --field "$package" Description) ]] || { echo "no description"; exit 1; }
[[ $(dpkg-deb --field "$package" Version) == "$version" ]] || { echo "the package is not version $version"; exit 1; }
grep -qa "mordrin $version" "$build/mordrin" || { echo "the binary does not say it is version $version"; exit 1; }
changelog=$(dpkg-deb --fsys-tarfile "$package" | tar -xO ./usr/share/doc/mordrin/changelog.gz | gzip -d)
[[ $changelog == "mordrin ($version)"* ]] || { echo "the changelog does not begin with version $version"; exit 1; }
case $(readelf -h "$build/mordrin" | sed -n 's/^ *Machine: *//p') in
  AArch64) expected=arm64 ;;
  *X86-64) expected=amd64 ;;
  *) expected=unknown ;;
esac
architecture=$(dpkg-deb --field "$package" Architecture)
[[ $architecture == "$expected" ]] || { echo "a binary for $expected in a package for $architecture"; exit 1; }
depends=$(dpkg-deb --field "$package" Depends)
if grep -q NEEDED <<<"$(readelf -d "$build/mordrin")"; then
  [[ $depends == *libc6* ]] || { echo "a dynamic binary, but Depends is [$depends]"; exit 1; }
else
  [[ -z $depends ]] || { echo "a static binary, but Depends is [$depends]"; exit 1; }
fi
