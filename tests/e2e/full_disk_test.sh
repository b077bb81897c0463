#!/bin/bash
# The install folder on a small file system of its own, as on a player's
# nearly full drive: a tmpfs mounted here and mapped to a Wine drive letter,
# on which the driver's FullDisk suite installs updates that do not fit and
# one that fits exactly. Mounting needs root, which CI and the test command
# have; the mount and the drive go at the end, also when a test fails.
#   full_disk_test.sh WINE_RUN WINE_ROOT DRIVER.exe UPDATER.exe
set -euo pipefail
wine_run=$1 wine_root=$2 driver=$3 updater=$4
drive=t:
# Small enough to fill in a second, large enough for an update of a few entries.
size=1m

if [ "$(id -u)" != 0 ]; then
  echo "full_disk_test: mounting a tmpfs needs root; run the tests as root (scripts/run-tests.sh)" >&2
  exit 1
fi

# A folder that the programs' unprivileged user can reach.
volume=$(bash "$wine_run" --root "$wine_root" --folder full_disk)/volume
mkdir -p "$volume"
# A run ended by force leaves its mount behind.
if mountpoint -q "$volume"; then umount "$volume" || umount -l "$volume"; fi

release() {
  bash "$wine_run" --root "$wine_root" --drive "$drive" "" || true
  # Wine's server may still hold a handle in it for a moment: detach then.
  umount "$volume" 2>/dev/null || umount -l "$volume" || true
}
mount -t tmpfs -o "size=$size,mode=0777" orvale_full_disk "$volume"
trap release EXIT
bash "$wine_run" --root "$wine_root" --drive "$drive" "$volume"

bash "$wine_run" --root "$wine_root" "$driver" "$updater" --small-drive "${drive^^}" --gtest_filter='FullDisk.*'
