#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time.
# Usage: scripts/fuzz.sh [--seed N] [SECONDS_PER_TARGET] [TARGET...]
#   (default 60 s, every target). Without --seed every run starts from a new
#   random seed; with it, a run repeats the same inputs (CI's choice).
# A finding leaves its input in build-fuzz/findings/TARGET/ and fails the run;
# keep such an input in fuzz/regressions/TARGET/ once mended.
set -euo pipefail
cd "$(dirname "$0")/.."
seed=""
if [[ "${1:-}" == "--seed" ]]; then
  [[ "${2:-}" =~ ^[0-9]+$ ]] || { echo "fuzz.sh: --seed needs a number" >&2; exit 2; }
  seed=$2
  shift 2
fi
seconds=${1:-60}
shift || true

scripts/setup.sh --fuzz
mkdir -p build-fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANA_FUZZ=ON -DCORVANA_TESTS=OFF -DCORVANA_BENCH=OFF > build-fuzz/configure.log 2>&1 \
  || { cat build-fuzz/configure.log; exit 1; }
cmake --build build-fuzz -j "$(nproc)"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for program in build-fuzz/fuzz/*_fuzzer; do
    name=$(basename "$program")
    targets+=("${name%_fuzzer}")
  done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=0
for target in "${targets[@]}"; do
  corpus=build-fuzz/corpus/$target
  findings=build-fuzz/findings/$target
  mkdir -p "$corpus" "$findings"
  cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
           -artifact_prefix="$findings/" -print_final_stats=1)
  [[ -f fuzz/dict/$target.dict ]] && options+=(-dict=fuzz/dict/"$target".dict)
  [[ -n "$seed" ]] && options+=(-seed="$seed")
  echo "== $target: ${seconds}s${seed:+, seed $seed}"
  if ! build-fuzz/fuzz/"$target"_fuzzer "${options[@]}" "$corpus" > "build-fuzz/$target.log" 2>&1; then
    echo "FINDING in $target (see build-fuzz/$target.log):"
    grep -E 'ERROR|SUMMARY|Test unit written' "build-fuzz/$target.log" | head -n 10
    failed=1
  fi
  grep -E '^stat::number_of_executed_units|^Done' "build-fuzz/$target.log" || true
done
exit $failed
