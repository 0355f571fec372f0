#!/usr/bin/env bash
# Builds the Debian package ostrel_<version>_<arch>.deb, and the source
# package beside it, with dpkg-buildpackage and debhelper (debian/).
#
#   dist/build-deb.sh [build directory]      (default: build-pkg)
#
# The source tree (the files git knows, or all but the build directories
# without git) is copied to <build directory>/ostrel-<version>, so the
# tree itself stays clean; dpkg-buildpackage leaves the .deb, the .dsc and
# the .changes in the build directory, the log in build.log there. Prints
# the path of the .deb. Needs dpkg-dev, debhelper and cmake.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=${1:-build-pkg}

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
src=$dir/ostrel-$version
rm -rf -- "$src"
rm -f -- "$dir"/ostrel_"$version"* "$dir"/ostrel-dbgsym_"$version"*
mkdir -p "$src"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
    done |
    tar --null -T - -cf - | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude='./obj-*' --exclude=__pycache__ \
    -cf - . | tar -xf - -C "$src"
fi

if ! (cd "$src" && dpkg-buildpackage -us -uc -j"$(nproc 2>/dev/null || echo 2)") \
  >"$dir/build.log" 2>&1; then
  cat "$dir/build.log" >&2
  exit 1
fi
echo "$dir/ostrel_${version}_${arch}.deb"
