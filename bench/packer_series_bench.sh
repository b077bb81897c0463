#!/bin/bash
# pack --from over an earlier series, and verify against a long uninstall
# list, each against its baseline in the same run:
#   bash bench/packer_series_bench.sh [FILES] [LIST_MIB] [PACKER] [REPS]
# - FILES (default 32,000) new files of a few bytes, FILES / 16 updaters: the
#   pack into a folder that already holds the series it makes (every output
#   exists, so each is checked against every input) against the same pack
#   into an empty folder, medians of REPS (default 5) runs each, taking
#   turns. The aim: a ratio near 1 (the checks stay linear; the earlier
#   series is deleted too).
# - A list of LIST_MIB (default 256) MiB of text without the entries' names:
#   verify's peak memory (maximum resident set) against verify of the same
#   file with no list. The aim: the same few MiB whatever the list's size.
# PACKER defaults to the makers' build (the release preset).
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-32000}
list_mib=${2:-256}
packer=${3:-}
reps=${4:-5}

if [ -z "$packer" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
  packer=build/release/packer/packer
fi
updater=build/windows/app/orvale_updater.exe
if [ ! -f "$updater" ]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target orvale_updater >/dev/null
fi

work=build/bench/packer_series
rm -rf "$work"
mkdir -p "$work/old" "$work/new" "$work/fresh" "$work/over" "$work/game"
trap 'rm -rf "$work"' EXIT
for i in $(seq -w 1 "$files"); do echo "$i" >"$work/new/f$i.arc"; done

# run METHOD: appends the wall time of one pack --from to $work/METHOD.times;
# "fresh" into an emptied folder, "over" over the series made before.
run() {
  [ "$1" = fresh ] && rm -f "$work/fresh"/*
  sync
  /usr/bin/time -o "$work/time" -f '%e' "$packer" pack -o "$work/$1/setup.exe" --from "$work/old" "$work/new" \
    "$updater" >/dev/null
  cat "$work/time" >>"$work/$1.times"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
run over  # the earlier series, and the page cache warm with the inputs; not counted
rm -f "$work"/*.times
for rep in $(seq "$reps"); do
  if [ $((rep % 2)) = 1 ]; then run fresh; run over; else run over; run fresh; fi
done
fresh=$(median <"$work/fresh.times")
over=$(median <"$work/over.times")
updaters=$(find "$work/over" -name 'setup_*.exe' | wc -l)

# The packed file that verify checks: one entry, installed in the game folder.
echo "data" >"$work/game/a.arc"
"$packer" pack -o "$work/one.exe" "$updater" "a.arc=$work/game/a.arc" >/dev/null
# peak_kib: the maximum resident set of one verify, in KiB
peak_kib() {
  /usr/bin/time -o "$work/time" -f '%M' "$packer" verify "$work/one.exe" "$work/game" >/dev/null 2>&1 || true
  tail -n 1 "$work/time"  # after "Command exited with non-zero status 1": a name not listed
}
without=$(peak_kib)
head -c $((list_mib * 1048576)) /dev/zero | tr '\0' 'x' >"$work/game/uninst.lst"
with=$(peak_kib)

echo "pack --from of $files files ($updaters updaters), medians of $reps runs each"
printf '%-34s %10s\n' "" wall_s
printf '%-34s %10.2f\n' "into an empty folder (baseline)" "$fresh"
printf '%-34s %10.2f\n' "over the same series" "$over"
printf '%-34s %10.2f   (aim: near 1)\n' "ratio" "$(awk -v a="$over" -v b="$fresh" 'BEGIN { print (b > 0) ? a / b : 0 }')"
echo "verify, peak memory"
printf '%-34s %10s\n' "" max_rss_kib
printf '%-34s %10d\n' "no uninst.lst (baseline)" "$without"
printf '%-34s %10d\n' "uninst.lst of $list_mib MiB" "$with"
