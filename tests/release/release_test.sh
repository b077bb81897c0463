#!/bin/bash
# The release command from end to end, as a maker runs it:
#   bash tests/release/release_test.sh
# 1. Two small game builds (new, changed, unchanged and removed files, a
#    subfolder, a Japanese name, more new files than one updater holds), a
#    throwaway signing certificate: the release must come out as a series of
#    two updaters, each signed, checked and tried in turn, with SHA256SUMS and
#    release.json that tell the truth about them.
# 2. The same with an old build whose uninstall list is read-only: the try
#    must fail, and the command must stop without anything that looks
#    released.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/orvale-release-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "release_test: FAILED: $*" >&2; exit 1; }

old=$work/old new=$work/new
mkdir -p "$old/data" "$new/data"
printf 'the game itself, old\n' > "$old/orvale.exe"
head -c 70000 /dev/urandom > "$old/data1.arc"
printf 'unchanged\n' > "$old/readme.txt"
printf 'only in the old build\n' > "$old/old_only.txt"
head -c 5000 /dev/urandom > "$old/data/map.arc"
printf 'orvale.exe\ndata1.arc\nreadme.txt\nold_only.txt\ndata\\map.arc\n\0' > "$old/uninst.lst"

cp "$old/readme.txt" "$new/readme.txt"
cp "$old/data/map.arc" "$new/data/map.arc"
printf 'the game itself, new\n' > "$new/orvale.exe"      # changed
head -c 90000 /dev/urandom > "$new/data1.arc"             # changed
head -c 3000 /dev/urandom > "$new/data/new.arc"           # new, in a subfolder
head -c 1234 /dev/urandom > "$new/データ.arc"              # new, Japanese name
# Fourteen more new files: eighteen in all, more than one updater holds.
for i in $(seq 10 23); do head -c 100 /dev/urandom > "$new/data/e$i.arc"; done

# A throwaway certificate, as PKCS#12 with its password in a file.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Orvale release test" \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
printf 'release-test-password' > "$work/password.txt"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.p12" \
  -passout "file:$work/password.txt"

echo "=== a release that must pass"
bash "$top/scripts/release.sh" --old "$old" --new "$new" --name Orvale_1.1 --out "$work/out" \
  --key "$work/signer.p12" --password-file "$work/password.txt" --ca-file "$work/cert.pem" ||
  fail "the release command failed"
release=$work/out/Orvale_1.1
[ -d "$release" ] && [ ! -e "$work/out/Orvale_1.1.partial" ] || fail "no finished release folder"
(cd "$release/updaters" && sha256sum -c --quiet ../SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(cd "$release/updaters" && ls)" = "$(printf 'Orvale_1.1_1.exe\nOrvale_1.1_2.exe')" ] ||
  fail "not a series of two updaters: $(ls "$release/updaters")"
for part in 1 2; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$release/updaters/Orvale_1.1_$part.exe" >/dev/null ||
    fail "updater $part is not signed"
done
# release.json names every changed and new file with its size and SHA-256,
# and nothing else.
python3 - "$release/release.json" "$new" <<'EOF' || fail "release.json is wrong"
import hashlib, json, os, sys
release = json.load(open(sys.argv[1], encoding="utf-8"))
new = sys.argv[2]
want = {"orvale.exe", "data1.arc", "data\\new.arc", "データ.arc"} | {"data\\e%d.arc" % i for i in range(10, 24)}
assert [u["file"] for u in release["updaters"]] == ["Orvale_1.1_1.exe", "Orvale_1.1_2.exe"]
got = {e["name"]: e for u in release["updaters"] for e in u["entries"]}
assert set(got) == want and sum(len(u["entries"]) for u in release["updaters"]) == len(want), sorted(got)
for name, entry in got.items():
    data = open(os.path.join(new, name.replace("\\", "/")), "rb").read()
    assert entry["size"] == len(data) and entry["sha256"] == hashlib.sha256(data).hexdigest(), name
assert release["removed_in_new"] == ["old_only.txt"] or "old_only.txt" in release["removed_in_new"]
assert len(release["source_commit"]) == 40 and all(u["signed"] for u in release["updaters"])
for u in release["updaters"]:
    data = open(os.path.join(os.path.dirname(sys.argv[1]), "updaters", u["file"]), "rb").read()
    assert u["size"] == len(data) and u["sha256"] == hashlib.sha256(data).hexdigest(), u["file"]
EOF
echo "release_test: the release is signed, tried and described truly"

echo "=== a release whose try must fail: the old build's uninstall list is read-only"
chmod 444 "$old/uninst.lst"
if bash "$top/scripts/release.sh" --old "$old" --new "$new" --name Orvale_1.2 --out "$work/out"; then
  fail "the release command passed although the update could not be installed"
fi
[ ! -e "$work/out/Orvale_1.2" ] || fail "a failed release left a release folder"
[ -d "$work/out/Orvale_1.2.failed" ] || fail "the failed release's work is not kept for a look"
[ ! -e "$work/out/Orvale_1.2.failed/SHA256SUMS" ] || fail "a failed release has SHA256SUMS"
grep -q "exit code 0x80000004" "$work/out/Orvale_1.2.failed/release.log" ||
  grep -q "0x80000004" "$work/out/Orvale_1.2.failed/"try-*.log || fail "the try did not fail as expected"
echo "release_test: the failed try stopped the release"
