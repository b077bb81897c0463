#!/bin/bash
# The test command: installs what is missing, builds the host and the Windows
# configurations and runs every test of both (the Windows ones under Wine),
# then the fuzzers' regression runs and the release command's own test. Every
# group runs even when one before it failed (a group whose build failed is not
# run); it ends with a summary of each group and exits non-zero when any test
# failed or did not run.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}

bash scripts/install-deps.sh || exit 1

stop_wine() { bash cmake/wine-run.sh --root build/windows/wine --stop >/dev/null 2>&1 || true; }
trap stop_wine EXIT

summary=()
failed=0
# group NAME COMMAND...: runs one group, remembers its outcome and its time.
group() {
  local name=$1
  shift
  local started=$SECONDS
  echo "=== $name"
  if "$@"; then
    summary+=("$(printf '%-28s passed  %4d s' "$name" $((SECONDS - started)))")
    return 0
  fi
  summary+=("$(printf '%-28s FAILED  %4d s' "$name" $((SECONDS - started)))")
  failed=1
  return 1
}
build() { cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"; }

started=$SECONDS
for preset in host windows fuzz; do
  if group "$preset: build" build "$preset"; then
    case $preset in
      host) what="host: tests (ASan, UBSan)" ;;
      windows) what="windows: tests under Wine" ;;
      fuzz) what="fuzz: regression runs" ;;
    esac
    group "$what" ctest --preset "$preset"
  else
    summary+=("$(printf '%-28s not run' "$preset: tests")")
  fi
done

# The release command from two game builds to a signed, tried release; it
# builds the programs itself from this commit, in a clone of its own.
group "release: end to end" bash tests/release/release_test.sh

echo
echo "=== summary"
printf '  %s\n' "${summary[@]}"
if [ "$failed" = 0 ]; then
  echo "=== all tests passed in $((SECONDS - started)) s"
else
  echo "=== SOME TESTS FAILED (see above) after $((SECONDS - started)) s"
fi
exit $failed
