#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one
# for SECONDS, one after the other (one core). A target that crashes, breaks
# one of its properties or trips a sanitizer fails the script; the input is
# kept under build-fuzz/artifacts/ and the command to replay it is printed.
#
#   tests/fuzz/run.sh SECONDS [TARGET...]
#
# New inputs found on the way go to build-fuzz/corpus/<target> (not into the
# repository); the seeds in tests/fuzz/corpus/<target> are read as well, and
# so are the inputs of earlier findings in tests/fuzz/findings/<target>,
# which libFuzzer runs first: a fault that comes back fails at once.
set -euo pipefail

seconds=${1:?usage: tests/fuzz/run.sh SECONDS [TARGET...]}
shift
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${OSTREL_FUZZ_BUILD:-$root/build-fuzz}
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_address fuzz_control_file fuzz_password_list fuzz_pause_list
           fuzz_flow_file fuzz_tic)
fi

mkdir -p "$build"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
cmake --build "$build" -j "${OSTREL_FUZZ_JOBS:-1}" --target "${targets[@]}"

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  dirs=("$work" "$here/corpus/$target")
  if [ -d "$here/findings/$target" ]; then
    dirs+=("$here/findings/$target")
  fi
  log="$build/$target.log"
  start=$(date +%s)
  status=0
  # libFuzzer stops itself after SECONDS; the outer limit only guards
  # against a hang in the fuzzer itself.
  timeout --signal=KILL $((seconds + 120)) \
    "$build/$target" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" \
    "${dirs[@]}" >"$log" 2>&1 || status=$?
  elapsed=$(($(date +%s) - start))
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  corpus=$(find "$work" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $target ran ${elapsed}s, ${runs:-?} inputs, corpus $corpus: no finding"
  else
    echo "fuzz: $target FAILED after ${elapsed}s (status $status); log $log"
    grep -E 'ERROR|fuzz property broken|runtime error|Test unit written' "$log" |
      head -20 || true
    failed+=("$target")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}; replay with: $build/TARGET ARTIFACT"
  exit 1
fi
