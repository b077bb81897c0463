#!/bin/bash
# What the package's check value costs, against the same run without it:
#   bash bench/check_cost.sh [--quick] [--no-wine]
# 1. Crc32's own speed over 256 MiB in memory: on the host (x86-64, g++ -O2)
#    and, under Wine, as the updater computes it (i686, -Os, no special
#    instruction).
# 2. ApplyUpdate of 16 entries of 64 MiB (16 MiB with --quick) on the host
#    stand-in: the package with its check block against the same package
#    without one, which installs as before the check existed. They take turns,
#    each after a sync into a fresh folder; medians, and the median of each
#    repetition's own ratio.
set -euo pipefail
cd "$(dirname "$0")/.."

size=67108864 reps=7 wine=1
for arg in "$@"; do
  case "$arg" in
    --quick) size=16777216 reps=5 ;;
    --no-wine) wine=0 ;;
    *) echo "usage: bash bench/check_cost.sh [--quick] [--no-wine]" >&2; exit 2 ;;
  esac
done

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DUPDATER_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j2 --target bench_tool >/dev/null
bin=$build/bench
work=$build/check-work
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "Check value: Crc32 over 256 MiB in memory (MB/s, median and best of 9)"
set -- $("$bin/bench_tool" crc 256 9)
printf '%-44s %8s %8s\n' "" median best
printf '%-44s %8d %8d\n' "host, x86-64, g++ -O2" "$1" "$2"
if [ "$wine" = 1 ] && command -v wine >/dev/null && command -v i686-w64-mingw32-g++-posix >/dev/null; then
  windows=build/bench/windows
  cmake --preset windows -B "$windows" -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$windows" -j2 --target bench_wine_crc >/dev/null
  root=build/bench/wine-root
  shared=$(bash cmake/wine-run.sh --root "$root" --folder wine-crc)
  cp "$windows/bench/bench_wine_crc.exe" "$shared/"
  chmod -R a+rX "$shared"
  set -- $(bash cmake/wine-run.sh --root "$root" "$shared/bench_wine_crc.exe" 256 9 | tr -d '\r')
  bash cmake/wine-run.sh --root "$root" --stop >/dev/null 2>&1 || true
  printf '%-44s %8d %8d\n' "under Wine, i686, the product's -Os build" "$1" "$2"
fi

echo
echo "Install: ApplyUpdate of 16 entries of $((size >> 20)) MiB, with the check block against without"
echo "(today's install), $reps repetitions each, taking turns, each after a sync into a fresh folder"
"$bin/bench_tool" make "$work/plain" 16 "$size"
"$bin/bench_tool" make "$work/checked" 16 "$size" checked
cmp -s "$work/plain/updater.exe" "$work/checked/updater.exe" && { echo "bench: no check block written" >&2; exit 1; }
: >"$work/times"
for rep in $(seq "$reps"); do
  order="plain checked"
  [ $((rep % 2)) = 0 ] && order="checked plain"
  line=""
  for kind in $order; do
    rm -rf "$work/dst" && mkdir "$work/dst" && cp "$work/plain/uninst.lst" "$work/dst/" && sync
    t=$("$bin/bench_tool" apply "$work/$kind/updater.exe" "$work/dst")
    cmp -s "$work/dst/e15.arc" "$work/plain/src/e15.arc" || { echo "bench: wrong install" >&2; exit 1; }
    line="$line $kind=$t"
  done
  plain=$(tr ' ' '\n' <<<"$line" | sed -n 's/^plain=//p')
  checked=$(tr ' ' '\n' <<<"$line" | sed -n 's/^checked=//p')
  echo "$plain $checked" >>"$work/times"
done
plain=$(awk '{ print $1 }' "$work/times" | median)
checked=$(awk '{ print $2 }' "$work/times" | median)
pair=$(awk '{ print $2 / $1 }' "$work/times" | median)
printf '%-10s %10s %10s %7s %7s\n' entries plain_ms checked_ms ratio pair
awk -v s="$size" -v p="$plain" -v c="$checked" -v r="$pair" \
  'BEGIN { printf "16x%dMiB %10.1f %10.1f %7.3f %7.3f\n", s / 1048576, p * 1e3, c * 1e3, c / p, r }'
echo "(the aim: ratio and pair within 1.05)"
