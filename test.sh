#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds with warnings as errors,
# runs every test through CTest, then builds and runs them again under
# AddressSanitizer and UndefinedBehaviorSanitizer, lints the manual pages and
# tests the Debian package (build with debhelper, lint, install, run, remove,
# purge; as root only).
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"

packages=(cmake make g++ python3 libgtest-dev libgmock-dev clang-format binkd crashmail
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 googletest faketime locales
  clang libclang-rt-14-dev mandoc groff-base man-db dpkg-dev file
  build-essential debhelper lintian systemd logrotate strace)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "test.sh: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "${missing[@]}"
fi

jobs=$(nproc 2>/dev/null || echo 2)

run_suite() {  # build directory, extra CMake arguments...
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

# The manual pages: not one warning from mandoc or from groff.
man_pages=(dist/ostrelx.1 dist/ostrel.ctl.5)
lint=$(mandoc -T lint -W warning "${man_pages[@]}" 2>&1 || true)
for page in "${man_pages[@]}"; do
  lint+=$(groff -man -ww -z "$page" 2>&1 || echo "groff failed on $page")
done
if [ -n "$lint" ]; then
  printf '%s\n' "$lint"
  echo "test.sh: the manual pages have warnings" >&2
  exit 1
fi

cmake -S . -B build-test -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-test --target check_format
python3 tools/check_layers.py

run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=abort_on_error=0:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug "-DOSTREL_SANITIZE=address;undefined"
# The readers of outside input, fuzzed for a few seconds each.
tests/fuzz/run.sh 5
# The Windows build: 32-bit checked, 64-bit tested under Wine.
tests/wine/run.sh
# The Debian package: built, installed, run, removed and purged (root only).
tests/package/test_package.sh build-pkg
if [ "$(id -u)" -eq 0 ]; then
  echo "test.sh: all tests passed"
else
  # Passed, but not all of it ran: say what needs root and was left out.
  cat <<'SKIPPED'
test.sh: all tests passed that can run without root; skipped, since they need root:
  - tests/scenario/test_root_safety.py: root runs against a tree another user owns
  - tests/crash/test_full_disk.py: mounts a small tmpfs to fill
  - owners and modes in the crash and nightly-job tests: giving files to another user
  - tests/package/test_package.sh: installs the package with dpkg
Run ./test.sh as root (as CI does) for all of them.
SKIPPED
fi
