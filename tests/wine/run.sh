#!/usr/bin/env bash
# The Windows build, ostreln.exe, cross-compiled with MinGW-w64:
#  - build-win32: the 32-bit program as delivered (i686). This machine cannot
#    run 32-bit Windows programs, so it is built and its imports checked.
#  - build-win64: the same sources for x86_64, with the unit tests (GoogleTest
#    built from /usr/src/googletest) and the scenario tests of tests/wine,
#    run through CTest under wine64.
# Installs nothing: test.sh installs the packages named below. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

jobs=${OSTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}
wine_loader=/usr/lib/wine/wine64
wine_server=/usr/lib/wine/wineserver

# What each package brings, checked before anything is built.
missing=()
need() {  # package, file or command that shows it is there
  [ -e "$2" ] || command -v "$2" >/dev/null 2>&1 || missing+=("$1")
}
need g++-mingw-w64-i686-posix i686-w64-mingw32-g++-posix
need g++-mingw-w64-x86-64-posix x86_64-w64-mingw32-g++-posix
need wine64 "$wine_loader"
need googletest /usr/src/googletest/CMakeLists.txt
need faketime /usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
# The Russian locale's source: the tests of a Russian Windows (code pages
# 1251 and 866) compile it for Wine, which takes its code pages from it.
need locales /usr/share/i18n/locales/ru_RU
need cmake cmake
need python3 python3
if [ ${#missing[@]} -gt 0 ]; then
  echo "tests/wine/run.sh: missing packages: ${missing[*]}" >&2
  exit 1
fi

# Only what every Windows has: KERNEL32, USER32 and the C runtime.
check_imports() {  # objdump, executable, expected file format
  local dump
  dump=$("$1" -p "$2")
  grep -q "file format $3" <<<"$dump" || {
    echo "$2: not $3" >&2
    return 1
  }
  local dlls
  mapfile -t dlls < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
  echo "$2 ($3) imports: ${dlls[*]}"
  local dll
  for dll in "${dlls[@]}"; do
    case "${dll,,}" in
      kernel32.dll | user32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
      *)
        echo "$2: unexpected import $dll" >&2
        return 1
        ;;
    esac
  done
}

started=$(date +%s)
cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-win32 -j "$jobs"
check_imports i686-w64-mingw32-objdump build-win32/ostreln.exe pei-i386

cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
cmake --build build-win64 -j "$jobs"
check_imports x86_64-w64-mingw32-objdump build-win64/ostreln.exe pei-x86-64
echo "tests/wine/run.sh: built in $(($(date +%s) - started)) s"

# One persistent Wine server for all tests, started (with its background
# services) before CTest so that none of them holds a test's output open.
export WINEPREFIX="$PWD/build-win64/wineprefix"
export WINELOADER=$wine_loader WINESERVER=$wine_server WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
stop_wine() { "$wine_server" -k >/dev/null 2>&1 || true; }
trap stop_wine EXIT
tests/wine/wine-run.sh cmd.exe /c exit 0 </dev/null >/dev/null 2>&1

(cd build-win64 && ctest --output-on-failure -j "$jobs")
echo "tests/wine/run.sh: Windows build passed in $(($(date +%s) - started)) s"
