#!/bin/bash
# A package made by the packer from real files (one over 1 MB, one with a
# Japanese name), then signed as a maker signs it, installs byte-identical
# files under Wine, and the signature still verifies afterwards.
#   packed_update_test.sh WINE_RUN WINE_ROOT DRIVER.exe UPDATER.exe PACKER
set -euo pipefail
wine_run=$1 wine_root=$2 driver=$3 updater=$4 packer=$5

if [ ! -x "$packer" ]; then
  echo "packed_update_test: no packer at $packer; build the host configuration first" \
       "(cmake --preset host && cmake --build --preset host --target packer)" >&2
  exit 1
fi

# A folder that the driver, run as Wine's unprivileged user, can read.
work=$(bash "$wine_run" --root "$wine_root" --folder packed_update)
mkdir -p "$work/entries"
# Random bytes: any slip of an offset or a length shows.
head -c 4501 /dev/urandom > "$work/entries/data1.arc"
head -c 96135 /dev/urandom > "$work/entries/data2.arc"
head -c 1233746 /dev/urandom > "$work/entries/データ.arc"
: > "$work/entries/empty.arc"

"$packer" pack -o "$work/setup.exe" "$updater" \
  "$work/entries/data1.arc" "$work/entries/data2.arc" "$work/entries/データ.arc" "$work/entries/empty.arc"

# Signed last, with a throwaway certificate, as the README tells makers.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvale test signer" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Orvale update" \
  -in "$work/setup.exe" -out "$work/setup-signed.exe" >/dev/null
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/setup-signed.exe" >/dev/null
"$packer" check "$work/setup-signed.exe"
cp "$work/setup-signed.exe" "$work/published.exe"

bash "$wine_run" --root "$wine_root" "$driver" --packed "$work/setup-signed.exe" --expect "$work/entries"

# Running it changed nothing: the same bytes, still signed.
cmp "$work/setup-signed.exe" "$work/published.exe"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/setup-signed.exe" >/dev/null

# One bit of data2.arc flipped in a copy of the signed file: check names the
# damaged entry (the updater's own refusal is in the driver's scenarios).
cp "$work/setup-signed.exe" "$work/damaged.exe"
at=$((65536 + 16 + 4 * 32 + 4501 + 1000))
byte=$(od -An -tu1 -j "$at" -N1 "$work/damaged.exe" | tr -d ' ')
printf "\\x$(printf %02x $((byte ^ 1)))" | dd of="$work/damaged.exe" bs=1 seek="$at" conv=notrunc status=none
if "$packer" check "$work/damaged.exe" 2> "$work/damaged.err"; then
  echo "packed_update_test: check accepted a damaged copy" >&2
  exit 1
fi
grep -q 'entry 1 "data2.arc" is damaged: its bytes differ from what was packed; download it again' "$work/damaged.err"
echo "packed_update_test: the signed updater installed and still verifies"
