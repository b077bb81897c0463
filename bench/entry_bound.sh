#!/bin/bash
# The largest single entry that the updater installs under Wine, with the
# LARGE_ADDRESS_AWARE flag (the program as built) and without it (a copy with
# that one bit of its COFF header cleared):
#   bash bench/entry_bound.sh [--step BYTES] [--variant with|without] [--low BYTES] [--high BYTES]
# For each variant it bisects between a size that installs (--low, default
# 64 MiB) and one that does not (--high, default 4 GiB - 70,001 bytes, the
# largest the updater's 32-bit file size leaves room for), to --step bytes
# (default 64 MiB), and prints the bounds. The updater holds an entry whole in
# memory, so the bound is that of its address space. Each try writes one entry
# of that size, sparse, into a packed copy of the updater (checked once against
# the packer's output) and runs it through the end-to-end driver's demo mode;
# at most one installed entry is on disk at a time. Works in build/bench/entry-bound,
# with a Wine prefix of its own in build/bench/entry-bound-wine. See
# bench/README.md.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

mib=1048576
package_offset=65536
data_start=$((package_offset + 16 + 32))
# GetFileSize is read as 32 bits: the packed updater must stay below 4 GiB.
size_limit=$((4294967296 - 70000))
step=$((64 * mib))
low=$((64 * mib))
high=$((size_limit - 1))
variants=(with without)
usage() {
  echo "usage: bash bench/entry_bound.sh [--step BYTES] [--variant with|without] [--low BYTES] [--high BYTES]" >&2
  exit 2
}
number() { [[ "${1:-}" =~ ^[0-9]+$ ]] || usage; echo $((10#$1)); }
while [ $# -gt 0 ]; do
  case "$1" in
    --step) step=$(number "${2:-}"); shift 2 ;;
    --low) low=$(number "${2:-}"); shift 2 ;;
    --high) high=$(number "${2:-}"); shift 2 ;;
    --variant)
      case "${2:-}" in with | without) variants=("$2") ;; *) usage ;; esac
      shift 2 ;;
    *) usage ;;
  esac
done
[ "$step" -gt 0 ] && [ "$low" -ge 32 ] && [ "$low" -lt "$high" ] && [ "$high" -lt "$size_limit" ] || {
  echo "entry_bound: need 0 < step, 32 <= low < high < $size_limit" >&2
  exit 2
}

cmake --preset windows >/dev/null
cmake --build --preset windows -j2 --target orvale_updater updater_e2e_test >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j2 --target packer >/dev/null
updater=$top/build/windows/app/orvale_updater.exe
driver=$top/build/windows/tests/updater_e2e_test.exe
packer=$top/build/host/packer/packer

work=$top/build/bench/entry-bound
wine_root=$top/build/bench/entry-bound-wine
# What the updater under Wine reads and writes lies in a folder of its own.
shared=$(bash cmake/wine-run.sh --root "$wine_root" --folder entry-bound)
game=$shared/game
setup=$shared/setup.exe
cleanup() {
  bash cmake/wine-run.sh --root "$wine_root" --stop >/dev/null 2>&1 || true
  # An interrupted wine-run.sh leaves its output file behind.
  rm -rf "$work" "$shared" "$wine_root"/output.*
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
rm -rf "$work"
mkdir -p "$work"

# The COFF header's Characteristics (16 bits) sit 4 + 18 bytes into the PE
# header, whose offset is the 32-bit value at 0x3C; 0x0020 is
# IMAGE_FILE_LARGE_ADDRESS_AWARE, in the low byte.
characteristics_at() {
  local pe
  pe=$(od -An -tu4 -j 60 -N 4 "$1" | tr -d ' ')
  [ "$(od -An -c -j "$pe" -N 4 "$1" | tr -d ' ')" = 'PE\0\0' ] || { echo "entry_bound: $1 is no PE file" >&2; exit 1; }
  echo $((pe + 4 + 18))
}
large_address_aware() {  # FILE: prints 1 or 0
  local flags
  flags=$(od -An -tu2 -j "$(characteristics_at "$1")" -N 2 "$1" | tr -d ' ')
  echo $(((flags & 0x20) != 0))
}
[ "$(large_address_aware "$updater")" = 1 ] || {
  echo "entry_bound: $updater lacks the LARGE_ADDRESS_AWARE flag (-Wl,--large-address-aware)" >&2
  exit 1
}
cp "$updater" "$work/with.exe"
cp "$updater" "$work/without.exe"
at=$(characteristics_at "$work/without.exe")
low_byte=$(od -An -tu1 -j "$at" -N 1 "$work/without.exe" | tr -d ' ')
printf "\\x$(printf %02x $((low_byte & ~0x20)))" | dd of="$work/without.exe" bs=1 seek="$at" conv=notrunc status=none
[ "$(large_address_aware "$work/without.exe")" = 0 ] && [ "$(cmp -l "$updater" "$work/without.exe" | wc -l)" = 1 ] || {
  echo "entry_bound: clearing the flag in a copy failed" >&2
  exit 1
}

u32() { local v=$1; printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $((v >> 8 & 255)))\\x$(printf %02x $((v >> 16 & 255)))\\x$(printf %02x $((v >> 24 & 255)))"; }
# The known bytes at both ends of every entry.
head_mark=ENTRY-BOUND-HEAD
tail_mark=ENTRY-BOUND-TAIL
mark_ends() {  # FILE START SIZE: writes the marks at START and at START + SIZE - 16
  printf %s "$head_mark" | dd of="$1" bs=1M seek="$2" oflag=seek_bytes conv=notrunc status=none
  printf %s "$tail_mark" | dd of="$1" bs=1M seek=$(($2 + $3 - 16)) oflag=seek_bytes conv=notrunc status=none
}
# The packed updater written directly, sparse: the image, zeros to the package
# offset, the header, one record (big.arc at offset 0) and SIZE bytes of data,
# of which only the marks take disk. The packer would write every byte.
make_package() {  # IMAGE SIZE OUT
  cp "$1" "$3"
  truncate -s "$package_offset" "$3"
  { printf 'PackFile    '; u32 1; printf 'big.arc\0\0\0\0\0\0\0\0\0'; u32 0; u32 "$2"; u32 0; u32 0; } >>"$3"
  [ "$(stat -c %s "$3")" = "$data_start" ] || { echo "entry_bound: wrong package header" >&2; exit 1; }
  truncate -s $((data_start + $2)) "$3"
  mark_ends "$3" "$data_start" "$2"
}
# Once: the direct writer and the packer must make the same bytes.
truncate -s $((3 * mib + 5)) "$work/big.arc"
mark_ends "$work/big.arc" 0 $((3 * mib + 5))
"$packer" pack -o "$work/packed.exe" "$updater" "$work/big.arc" >/dev/null
make_package "$updater" $((3 * mib + 5)) "$work/direct.exe"
cmp -s "$work/packed.exe" "$work/direct.exe" || { echo "entry_bound: the direct package differs from the packer's" >&2; exit 1; }
rm -f "$work/big.arc" "$work/packed.exe" "$work/direct.exe"

as_mib() { awk -v s="$1" 'BEGIN { printf "%.3f MiB", s / 1048576 }'; }

# try VARIANT SIZE: runs one packed updater; sets code (its exit code, or
# "none") and installed (yes when the entry was written whole).
try() {
  local output start seconds
  rm -f "$setup"
  make_package "$work/$1.exe" "$2" "$setup"
  "$packer" check "$setup" >/dev/null
  rm -rf "$game"
  mkdir "$game"
  # The uninstall list: the updater needs one to report success.
  printf '\0' >"$game/uninst.lst"
  # Wine runs as its unprivileged user: it owns the install folder.
  if [ "$(id -u)" = 0 ]; then chown -R 65534:65534 "$game"; fi
  start=$(date +%s)
  output=$(bash cmake/wine-run.sh --root "$wine_root" "$driver" --demo "$setup" --folder "$game" 2>&1 | tr -d '\r') || true
  seconds=$(($(date +%s) - start))
  code=$(sed -n 's/^exit code: \(0x[0-9A-F]*\).*/\1/p' <<<"$output" | tail -n 1)
  [ -n "$code" ] || code=none
  local target=$game/big.arc
  installed=no
  if [ "$code" = 0x00000000 ] && [ -f "$target" ] && [ "$(stat -c %s "$target")" = "$2" ] &&
     [ "$(head -c 16 "$target")" = "$head_mark" ] && [ "$(tail -c 16 "$target")" = "$tail_mark" ]; then
    installed=yes
  fi
  printf '  %-8s %10d bytes (%s): exit %s, %s, %d s\n' "$1" "$2" "$(as_mib "$2")" "$code" \
    "$([ "$installed" = yes ] && echo installed || echo "not installed")" "$seconds"
  rm -rf "$game" "$setup"
}

started=$(date +%s)
echo "Largest single entry installed under Wine ($(wine --version)), to $step bytes"
declare -A largest smallest failure
for variant in "${variants[@]}"; do
  lo=$low hi=$high
  largest[$variant]="-" smallest[$variant]="-" failure[$variant]="-"
  try "$variant" "$lo"
  if [ "$installed" = no ]; then
    smallest[$variant]=$lo failure[$variant]=$code
    continue
  fi
  try "$variant" "$hi"
  if [ "$installed" = yes ]; then
    largest[$variant]=$hi
    continue
  fi
  hi_code=$code
  while [ $((hi - lo)) -gt "$step" ]; do
    mid=$((lo + (hi - lo) / (2 * step) * step))
    [ "$mid" -gt "$lo" ] || mid=$((lo + step))
    try "$variant" "$mid"
    if [ "$installed" = yes ]; then lo=$mid; else hi=$mid hi_code=$code; fi
  done
  largest[$variant]=$lo smallest[$variant]=$hi failure[$variant]=$hi_code
done

show() { [ "$1" = - ] && echo "-" || echo "$1 ($(as_mib "$1"))"; }
echo
printf '%-8s %-30s %-30s %s\n' variant largest_installed smallest_failed exit_code
for variant in "${variants[@]}"; do
  printf '%-8s %-30s %-30s %s\n' "$variant" "$(show "${largest[$variant]}")" "$(show "${smallest[$variant]}")" \
    "${failure[$variant]}"
done
echo "(with: LARGE_ADDRESS_AWARE set, the program as built; without: the same bytes with that bit cleared;"
echo " exit_code is that of the smallest failing size, 0x80000001 = package reported damaged; $(($(date +%s) - started)) s)"
