#!/usr/bin/env bash
# run.sh - build Ostrel (ostrelx) when needed and run it.
#
#   ./run.sh            build, copy the bundled example (example/) into a fresh
#                       scratch directory under $TMPDIR (or /tmp), run ostrelx
#                       there in nokill mode (-n), show the log and the kill
#                       report, and remove the scratch directory again
#   ./run.sh --keep     the same, but keep the scratch directory
#   ./run.sh ARGS...    build when needed, then run build/ostrelx ARGS... (nothing
#                       else; build messages go to standard error)
#
# Only ostrelx is built; cmake builds the other executables and the tests.
#
# A relative control-file path is taken from the directory run.sh is started
# in, as with every Unix tool; relative paths inside the control file are
# taken from the control file's directory.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$ROOT/build"

need_tools() {
    local missing=()
    command -v cmake >/dev/null 2>&1 || missing+=(cmake)
    command -v g++ >/dev/null 2>&1 || missing+=(g++)
    command -v make >/dev/null 2>&1 || command -v ninja >/dev/null 2>&1 || missing+=(make)
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "run.sh: installing ${missing[*]}" >&2
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "run.sh: ${missing[*]} missing; install them as root (apt-get install ${missing[*]})" >&2
            exit 1
        fi
    fi
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y "${missing[@]}"
}

find_exe() {
    if [ -x "$BUILD/ostrelx" ] && [ -f "$BUILD/ostrelx" ]; then
        echo "$BUILD/ostrelx"
        return 0
    fi
    [ -d "$BUILD" ] || return 0
    find "$BUILD" -name ostrelx -type f -perm -u+x 2>/dev/null | head -n 1 || true
}

build_if_needed() {
    local exe
    exe="$(find_exe)"
    if [ -n "$exe" ]; then
        local newer
        newer="$(find "$ROOT/src" "$ROOT/CMakeLists.txt" "$ROOT/cmake" \
                     -newer "$exe" -type f 2>/dev/null | head -n 1 || true)"
        [ -z "$newer" ] && return 0
    fi
    need_tools
    (cd "$ROOT" &&
        cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF &&
        cmake --build build --target ostrelx -j2)
}

KEEP=no
if [ $# -eq 1 ] && [ "$1" = --keep ]; then
    KEEP=yes
    shift
fi

if [ $# -gt 0 ]; then
    build_if_needed >&2
    EXE="$(find_exe)"
    [ -n "$EXE" ] || { echo "run.sh: ostrelx not found under $BUILD" >&2; exit 1; }
    exec "$EXE" "$@"
fi

build_if_needed
EXE="$(find_exe)"
[ -n "$EXE" ] || { echo "run.sh: ostrelx not found under $BUILD" >&2; exit 1; }

# A fresh copy of the example; the outbound is changed by every run.
SCRATCH="$(mktemp -d "${TMPDIR:-/tmp}/ostrel-example.XXXXXX")"
# Removed however the script ends, unless asked to keep it.
[ "$KEEP" = yes ] || trap 'rm -rf -- "$SCRATCH"' EXIT
cp -R "$ROOT/example/." "$SCRATCH/"
rm -f "$SCRATCH/pkt/.gitkeep"

# Flow files list absolute paths: fill in where the copy lives.
find "$SCRATCH/outbound" -type f -name '*.?lo' -print0 |
    xargs -0 -r sed -i -e "s|@OUTBOUND@|$SCRATCH/outbound|g" -e "s|@BASE@|$SCRATCH|g"

# Git keeps no file times: give the mail its age (in days, at noon of that day).
age() {
    local days="$1" file
    shift
    for file in "$@"; do
        touch -d "$(date -d "-$days days" +%Y-%m-%d) 12:00" "$SCRATCH/$file"
    done
}
age 40 outbound/1a2b3c4d.we0 outbound/ab12cd34.tic outbound/01cf0034.out  # 2:463/52
age 41 fileecho/nodediff.a45
age 3  outbound/1a2b3c4d.th1
age 2  outbound/5e6f7a8b.fr0                                              # 2:463/70
age 40 boxes/2.463.70.0/9a8b7c6d.su0
age 40 outbound/3c4d5e6f.tu2                                              # 2:463/68.10
age 2  outbound/ab12cd35.tic
age 50 outbound/7f00aa01.tic outbound/7f00aa02.tic fileecho/fnews421.zip  # 2:5020/1234
age 5  outbound/139c04d2.hut
age 20 outbound/ee01ff02.mo3                                              # 2:463/71 (busy)
age 40 bad/2f1e0a9b.pkt                                                   # housekeeping
age 90 bad/keep.txt
age 1  bad/0b3c4d5e.pkt
age 2  report.old

cp "$EXE" "$SCRATCH/ostrelx"

echo "Example copied to $SCRATCH; running ./ostrelx -n there"
rc=0
(cd "$SCRATCH" && ./ostrelx -n) || rc=$?

if [ -f "$SCRATCH/ostrel.log" ]; then
    echo
    echo "==== $SCRATCH/ostrel.log"
    cat "$SCRATCH/ostrel.log"
fi
if [ -f "$SCRATCH/killed.txt" ]; then
    echo
    echo "==== $SCRATCH/killed.txt"
    cat "$SCRATCH/killed.txt"
fi
echo
if [ "$KEEP" = yes ]; then
    echo "ostrelx exit status $rc; scratch directory kept: $SCRATCH"
else
    echo "ostrelx exit status $rc; scratch directory $SCRATCH removed (./run.sh --keep keeps it)"
fi
exit "$rc"
