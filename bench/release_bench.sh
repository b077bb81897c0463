#!/bin/bash
# The release command against the one of an earlier commit, on the same two
# game builds, measured in the same run:
#   bash bench/release_bench.sh [BASE_COMMIT] [MIB]
# Makes two builds of about MIB (default 283) MiB each: NEW with 22 files
# changed or new (a subfolder, Japanese names), the rest shared. Then runs,
# one after the other: the release command of BASE_COMMIT (default: the
# parent of the commit that gave the release command its build cache), from
# a clone of that commit; this checkout's release command with an empty build
# cache (the first release of a commit); and this checkout's again with the
# cache it filled (the second release of that commit). Each is a release
# without a key, and prints its wall time and CPU time. The aim: the first run no slower
# than the baseline, the second at most half of it. Works in
# build/bench/release. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
base=${1:-}
mib=${2:-283}
work=$top/build/bench/release
rm -rf "$work"
mkdir -p "$work"
if [ -z "$base" ]; then
  base=$(git log --format=%H -n 1 --grep='build cache' -- scripts/release.sh)^
fi

old=$work/old new=$work/new
mkdir -p "$old/data" "$old/movie" "$new"
# Twenty large archives share most of the size; small files fill the rest.
each=$((mib * 1048576 / 22))
for i in $(seq 1 20); do head -c "$each" /dev/urandom > "$old/data/p$i.arc"; done
for i in $(seq 1 200); do head -c 4096 /dev/urandom > "$old/data/s$i.dat"; done
head -c $((2 * each)) /dev/urandom > "$old/movie/op.mpg"
printf 'the game, old\n' > "$old/orvale.exe"
cp -a "$old/." "$new/"
printf 'the game, new\n' > "$new/orvale.exe"
for i in 1 2 3; do head -c "$each" /dev/urandom > "$new/data/p$i.arc"; done
for i in $(seq 1 14); do head -c 4096 /dev/urandom > "$new/data/s$i.dat"; done
head -c 100000 /dev/urandom > "$new/データ.arc"
head -c 100000 /dev/urandom > "$new/data/新規.dat"
for i in 1 2; do head -c 50000 /dev/urandom > "$new/data/a$i.dat"; done
echo "release bench: OLD $(du -sm "$old" | cut -f1) MiB, NEW $(du -sm "$new" | cut -f1) MiB"

# timed LABEL COMMAND...: runs it, prints its wall time and its CPU time
# (user + system, its children's included), which a busy machine disturbs less.
timed() {
  local label=$1 status=0 TIMEFORMAT='%R %U %S' times
  shift
  times=$( { time "$@" > "$work/$label.log" 2>&1 || status=$?; } 2>&1 )
  read -r wall user system <<< "$times"
  printf '%-34s %8.1f s wall %8.1f s CPU%s\n' "$label" "$wall" "$(echo "$user + $system" | bc)" \
    "$([ "$status" = 0 ] || echo "  (FAILED, see $work/$label.log)")"
}

git clone -q "$top" "$work/base"
git -C "$work/base" checkout -q "$base"
echo "baseline: the release command of $(git -C "$top" log --format='%h %s' -n 1 "$base")"
timed "baseline ($(git -C "$top" rev-parse --short "$base"))" \
  bash "$work/base/scripts/release.sh" --old "$old" --new "$new" --name Base --out "$work/out"
export RELEASE_CACHE=$work/cache
timed "this checkout, empty cache" \
  bash "$top/scripts/release.sh" --old "$old" --new "$new" --name First --out "$work/out"
timed "this checkout, cached build" \
  bash "$top/scripts/release.sh" --old "$old" --new "$new" --name Second --out "$work/out"
