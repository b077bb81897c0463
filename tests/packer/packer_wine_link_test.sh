#!/bin/bash
# packer.exe under Wine and a Linux link to a file, which Wine shows as a plain
# file with the target's identity: extract --force must not replace the file
# outside DIR through such a link in DIR, and pack --from must not ship a
# linked file of NEW. Only the handle's final path (the target's) tells.
#   packer_wine_link_test.sh WINE_RUN WINE_ROOT PACKER.exe UPDATER.exe
set -euo pipefail
wine_run=$1 wine_root=$2 packer=$3 updater=$4

work=$(bash "$wine_run" --root "$wine_root" --folder packer_wine_link)
cp "$updater" "$work/updater.exe"
echo "new bytes" >"$work/entry.bin"
echo "the secret" >"$work/outside"
mkdir -p "$work/game" "$work/old" "$work/new"
chmod -R a+rwX "$work"
run() { bash "$wine_run" --root "$wine_root" "$packer" "$@" >"$work/log" 2>&1; }
fail() {
  echo "packer_wine_link_test: $1" >&2
  cat "$work/log" >&2
  ls -laR "$work" >&2
  exit 1
}

run pack -o "Z:$work/packed.exe" "Z:$work/updater.exe" "a.arc=Z:$work/entry.bin" || fail "cannot pack"

# extract --force over a link in DIR to a file outside it.
ln -s "$work/outside" "$work/game/a.arc"
status=0
run extract --force "Z:$work/packed.exe" "Z:$work/game" || status=$?
[ "$status" != 0 ] || fail "extract --force replaced a link's target"
grep -q "a.arc exists and is not a file in the folder" "$work/log" || fail "extract did not say why"
[ "$(cat "$work/outside")" = "the secret" ] || fail "the file outside DIR changed"
[ -L "$work/game/a.arc" ] && [ "$(ls -A "$work/game")" = "a.arc" ] || fail "DIR is not as it was"
echo "packer_wine_link_test: extract --force refused a link to a file"

# pack --from with a link to a file in NEW.
ln -s "$work/outside" "$work/new/a.arc"
status=0
run pack -o "Z:$work/up.exe" --from "Z:$work/old" "Z:$work/new" "Z:$work/updater.exe" || status=$?
[ "$status" != 0 ] || fail "pack --from shipped a linked file"
grep -q "is not the file that was listed there" "$work/log" || fail "pack --from did not say why"
! compgen -G "$work/up.exe" >/dev/null && ! compgen -G "$work/.up.exe*" >/dev/null || fail "pack --from left an output"
echo "packer_wine_link_test: pack --from refused a link to a file"
