#!/bin/bash
# Runs every fuzzer (or those named) for longer than the regression does:
#   bash tests/fuzz/run-long.sh [--runs N | SECONDS] [FUZZER...]
# SECONDS per fuzzer (default 300), or N inputs each. The long runs use the
# fuzz-fast build (optimised, UBSan only: several times faster than the
# regression's AddressSanitizer build); every input they keep is then replayed
# under the fuzz build, with AddressSanitizer and UBSan, so that a memory fault
# an input reaches is still caught. Each fuzzer starts from its seed corpus
# with a random seed; its work folder under build/fuzz/tests/fuzz/long/ keeps
# the inputs it found and any failing input.
set -euo pipefail
cd "$(dirname "$0")/../.."
limit=(-max_total_time=300)
if [ "${1:-}" = "--runs" ]; then
  limit=(-runs="$2")
  shift 2
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  limit=(-max_total_time="$1")
  shift
fi
fuzzers=("$@")
[ ${#fuzzers[@]} -gt 0 ] || fuzzers=(package_fuzzer uninstall_list_fuzzer differential_fuzzer)
for preset in fuzz-fast fuzz; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2 --target "${fuzzers[@]}"
done
status=0
for fuzzer in "${fuzzers[@]}"; do
  echo "=== $fuzzer: ${limit[*]}"
  # The differential fuzzer starts from the package fuzzer's seeds.
  seeds=tests/fuzz/corpus/${fuzzer/differential_fuzzer/package_fuzzer}
  work=build/fuzz/tests/fuzz/long/$fuzzer
  mkdir -p "$(dirname "$work")"
  started=$SECONDS
  if ! bash tests/fuzz/run-fuzzer.sh "build/fuzz-fast/tests/fuzz/$fuzzer" "$seeds" "$work" \
      "${limit[@]}" -seed=0 -max_len=8192 -timeout=30 2>&1 | tee "$work.log" | grep -E "^#[0-9]+ +(DONE|pulse)|ERROR|violated|stat::"; then
    :
  fi
  if grep -qE "ERROR|property violated|deadly signal" "$work.log"; then
    echo "=== $fuzzer: FAILED (see $work.log and $work/)"
    status=1
    continue
  fi
  echo "=== $fuzzer: $(grep -oE '^#[0-9]+' "$work.log" | tail -n 1 | tr -d '#') inputs in $((SECONDS - started)) s;" \
    "replaying its $(ls "$work/corpus" | wc -l) kept inputs under AddressSanitizer"
  if "build/fuzz/tests/fuzz/$fuzzer" -runs=0 -timeout=30 "$work/corpus" > "$work.replay.log" 2>&1; then
    echo "=== $fuzzer: clean"
  else
    echo "=== $fuzzer: FAILED under AddressSanitizer (see $work.replay.log)"
    status=1
  fi
done
exit $status
