#!/bin/bash
# packer.exe under Wine, given a Japanese entry name on a UTF-16 command line,
# writes a file byte-identical to the Linux packer's from the same inputs; and
# pack --from, listing Japanese names from UTF-16, the same series.
#   packer_same_bytes_test.sh WINE_RUN WINE_ROOT PACKER.exe LINUX_PACKER UPDATER.exe
set -euo pipefail
wine_run=$1 wine_root=$2 packer_exe=$3 linux_packer=$4 updater=$5

if [ ! -x "$linux_packer" ]; then
  echo "packer_same_bytes_test: no Linux packer at $linux_packer; build the host configuration first" >&2
  exit 1
fi
# A folder where packer.exe, run as Wine's unprivileged user, reads and writes.
work=$(bash "$wine_run" --root "$wine_root" --folder packer_same_bytes)
mkdir -p "$work/ポーズ"
cp "$updater" "$work/updater.exe"
updater=$work/updater.exe
head -c 70001 /dev/urandom > "$work/ポーズ/データ.arc"
head -c 5000 /dev/urandom > "$work/ポーズ/表.bin"
: > "$work/ポーズ/empty"
entries=("$work/ポーズ/データ.arc" "sub/表=$work/ポーズ/表.bin" "ソ=$work/ポーズ/empty")
# Two builds' folders whose change needs two updaters.
mkdir -p "$work/old/ポ" "$work/new/ポ"
for i in $(seq 10 26); do echo "$i" >"$work/new/f$i.arc"; done
cp "$work/ポーズ/データ.arc" "$work/new/ポ/データ.arc"
echo old >"$work/old/ポ/データ.arc"
cp "$work/ポーズ/表.bin" "$work/new/表.bin"

"$linux_packer" pack -o "$work/linux.exe" "$updater" "${entries[@]}"
"$linux_packer" pack -o "$work/linux-series.exe" --from "$work/old" "$work/new" "$updater"
# Under Wine every path is on drive Z:, the Linux root.
chmod -R a+rX "$work"
bash "$wine_run" --root "$wine_root" "$packer_exe" pack -o "Z:$work/windows.exe" "Z:$updater" \
  "Z:${entries[0]}" "sub/表=Z:$work/ポーズ/表.bin" "ソ=Z:$work/ポーズ/empty"
cmp "$work/linux.exe" "$work/windows.exe"
bash "$wine_run" --root "$wine_root" "$packer_exe" pack -o "Z:$work/windows-series.exe" --from "Z:$work/old" \
  "Z:$work/new" "Z:$updater"
cmp "$work/linux-series_1.exe" "$work/windows-series_1.exe"
cmp "$work/linux-series_2.exe" "$work/windows-series_2.exe"
bash "$wine_run" --root "$wine_root" "$packer_exe" list "Z:$work/windows.exe" | tee "$work/list.txt"
grep -q "データ.arc" "$work/list.txt"
echo "packer_same_bytes_test: both packers wrote the same $(stat -c %s "$work/linux.exe") bytes, and the same series"
