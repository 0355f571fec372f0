#!/usr/bin/env bash
# Builds the Debian package ostrel_<version>_<arch>.deb with CPack.
#
#   dist/build-deb.sh [build directory]      (default: build-pkg)
#
# ostrelx is built for the prefix /usr, so that it looks for its control
# file in /etc/ostrel, with Debian's compiler and linker hardening flags
# (dpkg-buildflags). Prints the path of the package.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
dir=${1:-build-pkg}

# Every hardening option, bindnow included. -Wdate-time is left out: the
# banner shows the build date on purpose.
export DEB_BUILD_MAINT_OPTIONS=${DEB_BUILD_MAINT_OPTIONS:-hardening=+all}
flags() {
  local f
  for f in $(dpkg-buildflags --get "$1" 2>/dev/null); do
    [ "$f" = -Wdate-time ] || printf '%s ' "$f"
  done
}

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DOSTREL_BUILD_TESTS=OFF -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON \
  "-DCMAKE_CXX_FLAGS=$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  "-DCMAKE_EXE_LINKER_FLAGS=$(flags LDFLAGS)" >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)" --target ostrelx ostrel_dist >/dev/null
if ! (cd "$dir" && cpack -G DEB) >"$dir/cpack.log" 2>&1; then
  cat "$dir/cpack.log" >&2
  exit 1
fi
sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$dir/cpack.log"
