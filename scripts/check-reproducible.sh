#!/bin/bash
# Builds the updater and packer.exe twice, from two clones of this checkout's
# HEAD in two different folders, and compares the bytes:
#   bash scripts/check-reproducible.sh
# The same sources and toolchain give the same bytes: the programs carry no
# time stamp and no build path. Prints the SHA-256 of each program.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
work=$(mktemp -d /tmp/orvale-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT
clones=("$work/one/src" "$work/two/a/much/longer/path/src")
for clone in "${clones[@]}"; do
  git clone -q . "$clone"
  (cd "$clone" && cmake --preset windows >/dev/null &&
    cmake --build --preset windows -j "$jobs" --target orvale_updater packer >/dev/null)
done
status=0
for program in app/orvale_updater.exe packer/packer.exe; do
  one=${clones[0]}/build/windows/$program
  two=${clones[1]}/build/windows/$program
  if cmp -s "$one" "$two"; then
    echo "same bytes: $program $(sha256sum < "$one" | cut -c1-64)"
  else
    echo "DIFFERENT:  $program ($(cmp -l "$one" "$two" | wc -l) bytes differ)"
    status=1
  fi
done
exit $status
