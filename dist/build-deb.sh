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
# the path of the .deb. Needs build-essential, dpkg-dev, debhelper and
# cmake: when one is missing it names them all and the apt-get line that
# installs them, and builds nothing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=${1:-build-pkg}

# dpkg-buildpackage would stop on a missing package with a long log that
# never names it. build-essential brings g++ and make; debhelper provides
# debhelper-compat and dh-sequence-installsysusers of debian/control.
command -v dpkg-query >/dev/null ||
  { echo "build-deb.sh: dpkg-query not found: the package is built on Debian" >&2; exit 1; }
missing=()
for package in build-essential dpkg-dev debhelper cmake; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "build-deb.sh: missing packages: ${missing[*]}" >&2
  echo "build-deb.sh: install them as root with: apt-get install ${missing[*]}" >&2
  exit 1
fi
# Present, but perhaps too old (cmake >= 3.25): dpkg-checkbuilddeps names
# what does not satisfy debian/control.
if ! unmet=$(dpkg-checkbuilddeps 2>&1); then
  printf '%s\n' "$unmet" >&2
  printf 'build-deb.sh: install them as root with: apt-get build-dep %q\n' "$PWD" >&2
  exit 1
fi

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
