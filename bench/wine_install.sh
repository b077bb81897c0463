#!/bin/bash
# The install under Wine against a baseline that also flushes, measured in the
# same run by a Win32 driver (bench/wine_install_timer.cpp) inside one Wine
# session, one process per measurement:
#   bash bench/wine_install.sh [--quick] [--split] [--files N] [--large] [--previous REV]
# --split adds where each method's time goes: the time in each Win32 file
# call, malloc and free, and outside them (bench/win32_call_times.h).
# --large adds 16 entries of 64 MiB (about 3 GiB on the disk at once).
# --previous REV also times the updater of an earlier commit (built from a
# worktree of REV in build/bench/previous) on the same packages, in turn with
# the others, and prints the ratio of this tree's install to that one's.
# --files N installs into a folder that already holds N other files, as a
# game's folder does, instead of an empty one.
# Builds the Win32 programs with the windows preset's settings in a folder of
# its own (build/bench/windows) and the host's bench_tool (build/bench), which
# makes the packages. Uses the benchmarks' Wine prefix (build/bench/wine-root),
# not the tests'. --quick repeats less. See bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
reps=11
options=()
others=0
previous=
sizes=(65536 1048576 16777216)
labels=(64KiB 1MiB 16MiB)
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) reps=5 ;;
    --split) options+=(--split) ;;
    --files) others=${2:?--files needs a count}; options+=(--files "$others"); shift ;;
    --large) sizes+=(67108864); labels+=(64MiB) ;;
    --previous) previous=${2:?--previous needs a commit}; options+=(--previous); shift ;;
    *) echo "usage: bash bench/wine_install.sh [--quick] [--split] [--files N] [--large] [--previous REV]" >&2; exit 2 ;;
  esac
  shift
done

into="a fresh folder"
[ "$others" = 0 ] || into="a folder with $others other files"
echo "Install under Wine: ApplyUpdate of 16 entries into $into, against reading, writing and"
echo "flushing the same 16 files (medians of $reps; apply, whole and unflushed: the work itself, without"
echo " the process start; apply_proc and whole_proc: CreateProcess to the process's end)"
for tool in wine i686-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool not found"; exit 0; }
done

host=build/bench
cmake -S . -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DUPDATER_BENCH=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$host" -j2 --target bench_tool >/dev/null
windows=build/bench/windows
cmake --preset windows -B "$windows" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$windows" -j2 --target bench_wine_apply bench_wine_copy_whole bench_wine_install_timer >/dev/null
apply_exe=$windows/bench/bench_wine_apply.exe
image_size=$(stat -c %s "$apply_exe")
[ "$image_size" -le 65536 ] || { echo "bench: $apply_exe is $image_size bytes, over the package offset" >&2; exit 1; }
previous_exe=
if [ -n "$previous" ]; then
  source_tree=build/bench/previous
  git worktree remove --force "$source_tree" >/dev/null 2>&1 || rm -rf "$source_tree"
  git worktree add --detach "$source_tree" "$previous" >/dev/null 2>&1
  (cd "$source_tree" && cmake --preset windows -B build -DBUILD_TESTING=OFF >/dev/null &&
    cmake --build build -j2 --target bench_wine_apply >/dev/null)
  previous_exe=$source_tree/build/bench/bench_wine_apply.exe
  echo "previous: the updater of $(git rev-parse --short "$previous") ($(stat -c %s "$previous_exe") bytes)"
fi

root=build/bench/wine-root
shared=$(bash cmake/wine-run.sh --root "$root" --folder wine-install)
stop() {
  rm -rf "${shared:?}"/*
  bash cmake/wine-run.sh --root "$root" --stop >/dev/null 2>&1 || true
}
trap stop EXIT
winpath() { echo "Z:$(cd "$(dirname "$1")" && pwd | tr / '\\')\\$(basename "$1")"; }

# Each package as the packer lays it out: the program, zeros up to the
# package offset with the check block at their end, then the package
# (bench_tool writes the zeros and the block, the program goes over their
# start), beside the same 16 files and an uninstall list. An updater from
# before the check values reads no block.
packages=()
for i in "${!sizes[@]}"; do
  folder=$shared/${labels[$i]}
  "$host/bench/bench_tool" make "$folder" 16 "${sizes[$i]}" checked
  if [ -n "$previous_exe" ]; then
    cp "$folder/updater.exe" "$folder/previous.exe"
    dd if="$previous_exe" of="$folder/previous.exe" conv=notrunc status=none
  fi
  dd if="$apply_exe" of="$folder/updater.exe" conv=notrunc status=none
  packages+=("$(winpath "$folder")")
done
cp "$windows/bench/bench_wine_copy_whole.exe" "$windows/bench/bench_wine_install_timer.exe" "$shared/"
chmod -R a+rX "$shared"

result=$(bash cmake/wine-run.sh --root "$root" "$shared/bench_wine_install_timer.exe" "${options[@]}" "$reps" "$(winpath "$shared")" \
  "$(winpath "$shared/bench_wine_copy_whole.exe")" "${packages[@]}" | tr -d '\r')
printf '%-7s %4s %9s %9s %6s %6s %12s   %10s %10s %6s' \
  entry reps apply_ms whole_ms ratio pair unflushed_ms apply_proc whole_proc ratio
[ -z "$previous" ] || printf '   %11s %6s %6s' previous_ms ratio pair
echo
for label in "${labels[@]}"; do
  line=$(awk -v l="$label" '$1 == l' <<<"$result")
  [ -n "$line" ] || { echo "$result"; echo "bench: no timings for $label" >&2; exit 1; }
  awk '{ printf "%-7s %4d %9.2f %9.2f %6.2f %6.2f %12.2f   %10.2f %10.2f %6.2f", $1, $2, $3, $4, $3 / $4, $8, $5,
         $6, $7, $6 / $7
         if (NF >= 10) printf "   %11.2f %6.2f %6.2f", $9, $3 / $9, $10
         printf "\n" }' <<<"$line"
done
if [ -n "$previous" ]; then
  rm -f "${shared:?}"/*/previous.exe
  git worktree remove --force build/bench/previous >/dev/null 2>&1 || true
fi
[[ " ${options[*]} " == *" --split "* ]] || exit 0

echo
echo "Where the time goes under Wine (medians of $reps, ms; other: the work itself outside these calls)"
printf '%-7s %-20s %7s %9s %7s %9s %9s\n' entry function calls apply calls whole apply-whole
for label in "${labels[@]}"; do
  awk -v l="$label" '$1 == "split" && $2 == l && $3 != "unflushed" {
    if (!($4 in seen)) { seen[$4] = 1; order[++n] = $4 }
    calls[$3, $4] = $5; ms[$3, $4] = $6
  } END {
    for (i = 1; i <= n; ++i) {
      f = order[i]
      printf "%-7s %-20s %7s %9.2f %7s %9.2f %9.2f\n", l, f, calls["apply", f], ms["apply", f],
             calls["whole", f], ms["whole", f], ms["apply", f] - ms["whole", f]
    }
  }' <<<"$result"
done
