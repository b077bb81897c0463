#!/bin/bash
# The packer against `cat` of the same files followed by `sync`, measured in
# the same run:
#   bash bench/packer_bench.sh [REPS] [ENTRY_MIB]
# Packs 16 entries of ENTRY_MIB (default 32) MiB of random bytes with the
# makers' build of the packer (the release preset: optimised, no sanitizers),
# whose flush to disk is part of its job; the baseline writes the program and
# the same 16 files into one file with cat, then runs sync. The two take turns
# within each repetition, each after a sync, and the table shows medians of
# the wall time and of the CPU time (user + system). The aim: the packer at
# most 1.2 times the baseline. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
reps=${1:-7}
mib=${2:-32}

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
packer=build/release/packer/packer
updater=build/windows/app/orvale_updater.exe
if [ ! -f "$updater" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target orvale_updater >/dev/null
fi

work=build/bench/packer
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
entries=()
for i in $(seq -w 1 16); do
  head -c $((mib * 1048576)) /dev/urandom >"$work/e$i.arc"
  entries+=("$work/e$i.arc")
done
export updater work

# run METHOD: appends "wall cpu" seconds of one run to $work/METHOD.times
run() {
  rm -f "$work/setup.exe"
  sync
  case "$1" in
    cat) /usr/bin/time -o "$work/time" -f '%e %U %S' bash -c 'cat "$updater" "$@" >"$work/setup.exe" && sync' cat "${entries[@]}" ;;
    packer) /usr/bin/time -o "$work/time" -f '%e %U %S' "$packer" pack -o "$work/setup.exe" "$updater" "${entries[@]}" >/dev/null ;;
  esac
  awk '{ print $1, $2 + $3 }' "$work/time" >>"$work/$1.times"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run packer  # a first run to warm the page cache with the inputs, not counted
rm -f "$work"/*.times
for rep in $(seq "$reps"); do
  if [ $((rep % 2)) = 1 ]; then run cat; run packer; else run packer; run cat; fi
done
cat_wall=$(awk '{ print $1 }' "$work/cat.times" | median)
cat_cpu=$(awk '{ print $2 }' "$work/cat.times" | median)
packer_wall=$(awk '{ print $1 }' "$work/packer.times" | median)
packer_cpu=$(awk '{ print $2 }' "$work/packer.times" | median)
echo "Packing 16 entries of $mib MiB ($((16 * mib)) MiB), medians of $reps runs each"
printf '%-14s %8s %8s\n' "" wall_s cpu_s
printf '%-14s %8.2f %8.2f\n' "cat + sync" "$cat_wall" "$cat_cpu"
printf '%-14s %8.2f %8.2f\n' "packer pack" "$packer_wall" "$packer_cpu"
printf '%-14s %8.2f %8.2f   (aim: at most 1.2)\n' "ratio" \
  "$(awk -v a="$packer_wall" -v b="$cat_wall" 'BEGIN { print a / b }')" \
  "$(awk -v a="$packer_cpu" -v b="$cat_cpu" 'BEGIN { print (b > 0) ? a / b : 0 }')"
