#!/bin/bash
# The release command from end to end, as a maker runs it:
#   bash tests/release/release_test.sh
# Every release here shares one build of the programs, through a build cache
# of the test's own.
# 1. Two small game builds (new, changed, unchanged and removed files, a
#    subfolder, a Japanese name, more new files than one updater holds), a
#    throwaway signing certificate, --out in a folder only its owner can
#    enter: the release must come out as a series of two updaters, each
#    signed, checked and tried in turn (Japanese and Western), with SHA256SUMS
#    and release.json that tell the truth about them, and no Wine folder left.
# 2. A second release of the same commit takes its programs from the cache;
#    a name a Western Windows cannot install fails the release before the
#    build, and passes with a warning under --japanese-only.
# 3. An old build whose uninstall list is read-only: the try must fail, and
#    the command must stop without anything that looks released.
# 4. Mistakes refused in one line before any work: --out in OLD, NEW, a
#    release or the checkout; a wrong password; a self-signed key without
#    --ca-file; a name the packer refuses (before the updater's build).
# 5. Interrupts at each step (Ctrl+C to the whole group, or SIGTERM or SIGHUP
#    to the command alone), one with a second release of the same name
#    trying to start, and one in the middle of a build: nothing released, the
#    work in NAME.failed, no program left running.
# 6. The try's judge against what a broken updater leaves: a leftover file, a
#    file not replaced, an uninstall list that lost names or lacks one.
# 7. As root: a disk too small for the release is refused before the build;
#    a disk that fills up during the try is named as the cause.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d /tmp/orvale-release-test.XXXXXX)
# Open to the try's unprivileged user, so that the try can live in the
# release's own folder (the full-disk case needs that).
chmod 755 "$work"
cleanup() {
  for mount in "$work/disk" "$work/small"; do mountpoint -q "$mount" 2>/dev/null && umount "$mount"; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "release_test: FAILED: $*" >&2; exit 1; }
export RELEASE_CACHE=$work/cache
script=$top/scripts/release.sh
release() { bash "$script" "$@"; }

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
printf 'not-the-password' > "$work/wrong.txt"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/signer.p12" \
  -passout "file:$work/password.txt"
signing=(--key "$work/signer.p12" --password-file "$work/password.txt" --ca-file "$work/cert.pem")

echo "=== 1. a release that must pass"
mkdir -m 700 "$work/private"
release --old "$old" --new "$new" --name Orvale_1.1 --out "$work/private/out" "${signing[@]}" ||
  fail "the release command failed"
release=$work/private/out/Orvale_1.1
[ -d "$release" ] && [ ! -e "$release.partial" ] || fail "no finished release folder"
# The try's Wine folder is in /tmp when its user cannot enter --out: it goes too.
[ ! -e "/tmp/orvale-wine-$(printf '%s' "$release.partial/wine" | md5sum | cut -c1-16)" ] ||
  fail "the try's Wine folder is left in /tmp"
[ ! -e "$release/wine" ] || fail "the try's Wine folder is left in the release"
(cd "$release/updaters" && sha256sum -c --quiet ../SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(cd "$release/updaters" && ls)" = "$(printf 'Orvale_1.1_1.exe\nOrvale_1.1_2.exe')" ] ||
  fail "not a series of two updaters: $(ls "$release/updaters")"
for part in 1 2; do
  osslsigncode verify -CAfile "$work/cert.pem" -in "$release/updaters/Orvale_1.1_$part.exe" >/dev/null ||
    fail "updater $part is not signed"
done
grep -q "Western (code page 1252): the game folder holds exactly" "$release/release.log" ||
  grep -q "en_US" "$release/release.log" || fail "no Western try"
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

echo "=== 2. the same commit again, from the cache; a name only a Japanese system can install"
western=$work/western
cp -a "$new" "$western"
printf 'so-fu-to\n' > "$western/ソフト.txt"   # its second character ends in the byte 0x5C
if release --old "$old" --new "$western" --name Orvale_1.1w --out "$work/out" > "$work/said" 2>&1; then
  fail "a name a Western Windows cannot install was shipped"
fi
grep -q "ソフト.txt: its character ソ ends in the byte 0x5C" "$work/said" &&
  grep -q "cannot install (above): rename them, or give --japanese-only" "$work/said" &&
  ! grep -q "\[3/7\]" "$work/said" || { cat "$work/said"; fail "the Western name was not refused before the build"; }
release --old "$old" --new "$western" --name Orvale_1.1j --out "$work/out" --japanese-only > "$work/said" 2>&1 ||
  { cat "$work/said"; fail "--japanese-only did not ship a Japanese-only name"; }
grep -q "warning: a Western Windows (code page 1252) cannot install ソフト.txt" "$work/said" ||
  { cat "$work/said"; fail "no warning about the Japanese-only name"; }
[ "$(grep -c "from the build cache" "$work/said")" = 2 ] && ! grep -q "^\$ .*cmake" "$work/out/Orvale_1.1j/release.log" ||
  { cat "$work/said"; fail "the second release of a commit built again"; }
echo "release_test: the second release came from the cache; a Western-only name needs --japanese-only"

echo "=== 3. a release whose try must fail: the old build's uninstall list is read-only"
chmod 444 "$old/uninst.lst"
if release --old "$old" --new "$new" --name Orvale_1.2 --out "$work/out"; then
  fail "the release command passed although the update could not be installed"
fi
chmod 644 "$old/uninst.lst"
[ ! -e "$work/out/Orvale_1.2" ] || fail "a failed release left a release folder"
[ -d "$work/out/Orvale_1.2.failed" ] || fail "the failed release's work is not kept for a look"
[ ! -e "$work/out/Orvale_1.2.failed/SHA256SUMS" ] || fail "a failed release has SHA256SUMS"
grep -q "exit code 0x80000004" "$work/out/Orvale_1.2.failed/release.log" ||
  grep -q "0x80000004" "$work/out/Orvale_1.2.failed/"try-*.log || fail "the try did not fail as expected"
echo "release_test: the failed try stopped the release"

echo "=== 4. mistakes refused in one line before any work"
toolong=$work/toolong
cp -a "$new" "$toolong"
printf 'x' > "$toolong/a_name_far_too_long.dat"
# what | extra arguments | the message | the step it must not reach
while IFS='|' read -r what arguments message step; do
  eval "extra=($arguments)"
  if release --old "$old" --new "$new" --name Orvale_1.3 "${extra[@]}" > "$work/said" 2> "$work/errors"; then
    fail "$what: the release passed"
  fi
  cat "$work/said" "$work/errors" | grep -q -- "$message" || { cat "$work/said" "$work/errors"; fail "$what: not said: $message"; }
  ! grep -q "\[$step/7\]" "$work/said" || { cat "$work/said"; fail "$what: reached step $step"; }
  if [ "$step" = 1 ]; then
    [ "$(grep -c . "$work/errors")" = 1 ] || { cat "$work/errors"; fail "$what: not said in one line"; }
  fi
  [ ! -e "$old/rel" ] && [ ! -e "$new/rel" ] && [ ! -e "$top/tests/release/rel" ] ||
    fail "$what: a folder was made where it was refused"
  echo "release_test: refused: $what"
done <<EOF
--out in OLD|--out "$old/rel"|--out $old/rel lies in OLD|1
--out in NEW|--out "$new/rel"|--out $new/rel lies in NEW|1
--out in a finished release|--out "$release/updaters/rel"|lies in the release $release|1
--out in the checkout|--out "$top/tests/release/rel"|lies in the checkout|1
a wrong password|--out "$work/out" --key "$work/signer.p12" --password-file "$work/wrong.txt" --ca-file "$work/cert.pem"|does not open with the password|1
a self-signed key without --ca-file|--out "$work/out" --key "$work/signer.p12" --password-file "$work/password.txt"|is self-signed: give it as --ca-file|1
a name the packer refuses|--out "$work/out" --new "$toolong"|a_name_far_too_long.dat|3
EOF

echo "=== 5. interrupts"
# Interrupted releases run as jobs of their own, as from a terminal.
set -m
# interrupt NAME SIGNAL WHOM STEP [ARGS...]: starts a release that stops at
# the start of STEP, and sends it SIGNAL (to its group, as Ctrl+C does, or to
# the command alone).
hook_pid=$work/hook.pid hook_step=$work/hook.step
export RELEASE_TEST_STEP_HOOK="if [ \"\$1\" = \"\$(cat $work/stop_at)\" ]; then echo \$\$ > $hook_pid; echo \$1 > $hook_step; sleep 120; fi"
interrupt_at() {
  local name=$1 signal=$2 whom=$3 stop=$4
  shift 4
  rm -f "$hook_pid" "$hook_step"
  echo "$stop" > "$work/stop_at"
  bash "$script" --old "$old" --new "$new" --name "$name" --out "$work/out" "$@" > "$work/said" 2> "$work/errors" &
  pid=$!
  for _ in $(seq 600); do [ -s "$hook_step" ] || [ ! -d "/proc/$pid" ] && break; sleep 0.1; done
  [ -s "$hook_step" ] || { cat "$work/said" "$work/errors"; fail "$name: the release did not reach step $stop"; }
}
# Whether a process of the group runs (a zombie, which no parent may reap
# here, has ended).
group_running() {
  local pid
  for pid in $(pgrep -g "$1"); do
    [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" != Z ] && return 0
  done
  return 1
}
check_interrupted() {
  local name=$1 status=$2 want=$3
  [ "$status" = "$want" ] || { cat "$work/said" "$work/errors"; fail "$name: exit status $status, not $want"; }
  grep -q "release: interrupted (SIG" "$work/errors" && grep -q "nothing was released" "$work/errors" ||
    { cat "$work/errors"; fail "$name: no word of the interruption"; }
  [ -d "$work/out/$name.failed" ] && [ ! -e "$work/out/$name.partial" ] && [ ! -e "$work/out/$name" ] ||
    fail "$name: not left as $name.failed alone"
  [ -z "$(find "$work/out/$name.failed" -name SHA256SUMS -o -name '*.signed' -o -name release.json -o -name wine)" ] ||
    fail "$name: $name.failed holds $(find "$work/out/$name.failed" -name SHA256SUMS -o -name '*.signed' -o -name release.json)"
  if [ -s "$hook_pid" ] && group_running "$(cat "$hook_pid")"; then
    fail "$name: what the release started still runs"
  fi
}
while read -r step signal whom status; do
  name=Orvale_stop$step
  interrupt_at "$name" "$signal" "$whom" "$step" "${signing[@]}"
  if [ "$step" = 2 ]; then
    # A second release of the same name meanwhile is refused, and harms nothing.
    if release --old "$old" --new "$new" --name "$name" --out "$work/out" > /dev/null 2> "$work/second"; then
      fail "two releases of one name ran at once"
    fi
    grep -q "another release of $name is running" "$work/second" || { cat "$work/second"; fail "the second release said no reason"; }
    [ -d "$work/out/$name.partial/updaters" ] && [ -f "$work/out/$name.partial/release.log" ] ||
      fail "the second release harmed the first's work"
  fi
  if [ "$whom" = group ]; then kill "-$signal" -- "-$pid"; else kill "-$signal" "$pid"; fi
  code=0; wait "$pid" || code=$?
  check_interrupted "$name" "$code" "$status"
  echo "release_test: interrupted at step $step by SIG$signal to the $whom: left as $name.failed"
done <<EOF
1 INT group 130
2 TERM command 143
3 HUP command 129
4 INT group 130
5 TERM command 143
6 HUP command 129
7 TERM command 143
EOF
# In the middle of a build, with nothing cached: the build must end too.
unset RELEASE_TEST_STEP_HOOK
rm -f "$hook_pid"
RELEASE_CACHE=$work/cold-cache bash "$script" --old "$old" --new "$new" --name Orvale_cold --out "$work/out" \
  > "$work/said" 2> "$work/errors" &
pid=$!
for _ in $(seq 600); do grep -q "cmake --build" "$work/out/Orvale_cold.partial/release.log" 2>/dev/null && break; sleep 0.1; done
sleep 2
kill -TERM "$pid"
code=0; wait "$pid" || code=$?
check_interrupted Orvale_cold "$code" 143
sleep 0.5
for pid in $(pgrep -f "$work/out/Orvale_cold"); do
  [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" = Z ] ||
    fail "the build goes on after the release was interrupted: $(ps -o args= "$pid")"
done
echo "release_test: interrupted in a build: the build ended with it"
set +m

echo "=== 6. the try's judge against what a broken updater leaves"
packer=$(ls "$RELEASE_CACHE"/*/packer | head -n 1)
"$packer" diff --json "$old" "$new" > "$work/diff.json" 2>/dev/null
judged=$work/judged
# updated GAME: OLD as the updater must leave it.
updated() {
  rm -rf "$1"
  cp -a "$old" "$1"
  python3 - "$1" "$new" "$work/diff.json" <<'EOF'
import json, os, shutil, sys
game, new, diff = sys.argv[1:]
files = [f for f in json.load(open(diff))["files"] if f["state"] in ("new", "changed")]
text = open(os.path.join(game, "uninst.lst"), "rb").read()[:-1]
for f in files:
    name = f["name"].replace("\\", "/")
    shutil.copy(os.path.join(new, name), os.path.join(game, name))
    if bytes.fromhex(f["name_cp932"]) not in text:
        text += bytes.fromhex(f["name_cp932"]) + b"\n"
open(os.path.join(game, "uninst.lst"), "wb").write(text + b"\0")
EOF
}
judge() { python3 "$top/scripts/release_try.py" check "$old" "$new" "$judged" "$old/uninst.lst" "$work/diff.json" 932; }
updated "$judged"
judge > "$work/said" || { cat "$work/said"; fail "the judge refuses a sound update"; }
# what | how the broken updater left the game | what the judge must say
while IFS='|' read -r what breakage message; do
  updated "$judged"
  (cd "$judged" && eval "$breakage")
  if judge > "$work/said"; then fail "the judge passed $what"; fi
  grep -qF -- "$message" "$work/said" || { cat "$work/said"; fail "$what: not said: $message"; }
  echo "release_test: the judge fails $what"
done <<'EOF'
a set-aside file left behind|cp data1.arc data1.arc.old|data1.arc.old: left in the game folder
a file not replaced|cp ../old/orvale.exe orvale.exe|orvale.exe: differs from NEW's file
a list rewritten with the new names only|printf 'data\\new.arc\n\0' > uninst.lst|the list it held is not kept as it was (names lost: orvale.exe
a list lacking a new name|python3 -c 'import sys; t=open("uninst.lst","rb").read(); open("uninst.lst","wb").write(t.replace(b"data\\e17.arc\n", b""))'|does not list data\e17.arc
EOF

echo "=== 7. a full disk"
if [ "$(id -u)" != 0 ] || ! mkdir -p "$work/small" "$work/disk" || ! mount -t tmpfs -o size=20m,mode=755 tmpfs "$work/small" 2>/dev/null; then
  echo "release_test: skipped: mounting a tmpfs needs root"
  exit 0
fi
if release --old "$old" --new "$new" --name Orvale_small --out "$work/small/out" > "$work/said" 2> "$work/errors"; then
  fail "a release passed on a disk too small for it"
fi
grep -q "the release needs about .* MiB missing" "$work/errors" && ! grep -q "\[3/7\]" "$work/said" ||
  { cat "$work/said" "$work/errors"; fail "a disk too small was not refused before the build"; }
echo "release_test: a disk too small for the release is refused before the build"
mount -t tmpfs -o size=800m,mode=755 tmpfs "$work/disk"
export RELEASE_TEST_STEP_HOOK="[ \"\$1\" != 6 ] || dd if=/dev/zero of=$work/disk/fill bs=1M 2>/dev/null || true"
if release --old "$old" --new "$new" --name Orvale_full --out "$work/disk/out" > "$work/said" 2> "$work/errors"; then
  fail "a release passed although its disk filled up during the try"
fi
grep -q "release: FAILED: the disk of $work/disk/out is full" "$work/errors" ||
  { cat "$work/said" "$work/errors"; fail "the full disk was not named as the cause"; }
[ -d "$work/disk/out/Orvale_full.failed" ] || fail "the release on a full disk is not left as failed"
echo "release_test: a disk that filled up during the try is named as the cause"
