#!/bin/bash
# A release in one command: from two builds of the game to signed, checked and
# tried updaters.
#
#   bash scripts/release.sh --old OLD --new NEW --name NAME
#        [--key KEY.p12 --password-file FILE [--timestamp URL] [--ca-file CA.pem]]
#        [--out DIR]
#
# OLD is the installed old build, NEW the new one. The steps, each stopping
# the release at its first failure:
#   1. build the updater, the packer and the try's driver from the checked-out
#      commit, in a clean clone of it (the builds carry no time stamp and no
#      path, so the same commit gives the same bytes);
#   2. `packer diff OLD NEW`: what changed, and how many updaters it needs;
#   3. `packer pack --from OLD NEW`: NAME.exe, or NAME_1.exe, NAME_2.exe ... in
#      the order a player runs them;
#   4. with a key: sign each (SHA-256, time-stamped when a URL is given) and
#      verify the signature (--ca-file adds a certificate authority, for a
#      test certificate); then `packer check` each;
#   5. try them: under Wine, in a prefix of its own, a copy of OLD installed as
#      a player's game (registry value, uninstall list naming its files); each
#      updater run in order with Yes answered must end with exit code 0 and
#      `packer verify` must find its entries identical and listed; at the end
#      the game folder holds every new and changed file of NEW;
#   6. SHA256SUMS and release.json (each updater's name, size, SHA-256 and
#      entries; the source commit; the toolchain).
# The work happens in DIR/NAME.partial (DIR defaults to build/releases); only a
# release that passed every step is renamed to DIR/NAME. A failed one is left
# as DIR/NAME.failed, without SHA256SUMS, for a look at its log.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}

usage() {
  echo "usage: bash scripts/release.sh --old OLD --new NEW --name NAME" \
       "[--key KEY.p12 --password-file FILE [--timestamp URL] [--ca-file CA.pem]] [--out DIR]" >&2
  exit 2
}

old="" new="" name="" key="" password_file="" timestamp="" ca_file="" out=$top/build/releases
while [ $# -gt 0 ]; do
  case $1 in
    --old) old=${2:-}; shift 2 || usage ;;
    --new) new=${2:-}; shift 2 || usage ;;
    --name) name=${2:-}; shift 2 || usage ;;
    --key) key=${2:-}; shift 2 || usage ;;
    --password-file) password_file=${2:-}; shift 2 || usage ;;
    --timestamp) timestamp=${2:-}; shift 2 || usage ;;
    --ca-file) ca_file=${2:-}; shift 2 || usage ;;
    --out) out=${2:-}; shift 2 || usage ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "release: unknown argument $1" >&2; usage ;;
  esac
done
[ -n "$old" ] && [ -n "$new" ] && [ -n "$name" ] || usage
fail() { echo "release: FAILED: $*" >&2; exit 1; }
[ -d "$old" ] || fail "OLD is not a folder: $old"
[ -d "$new" ] || fail "NEW is not a folder: $new"
case $name in
  */*|*\\*|.*|"") fail "the release name must be a plain file name: $name" ;;
esac
if [ -n "$key" ]; then
  [ -f "$key" ] || fail "no key file: $key"
  [ -n "$password_file" ] && [ -f "$password_file" ] || fail "a key needs --password-file FILE"
elif [ -n "$password_file$timestamp$ca_file" ]; then
  fail "--password-file, --timestamp and --ca-file go with --key"
fi
old=$(cd "$old" && pwd)
new=$(cd "$new" && pwd)
[ -z "$key" ] || key=$(cd "$(dirname "$key")" && pwd)/$(basename "$key")
[ -z "$password_file" ] || password_file=$(cd "$(dirname "$password_file")" && pwd)/$(basename "$password_file")
[ -z "$ca_file" ] || ca_file=$(cd "$(dirname "$ca_file")" && pwd)/$(basename "$ca_file")

mkdir -p "$out"
out=$(cd "$out" && pwd)
final=$out/$name
[ ! -e "$final" ] || fail "$final exists already: a release is never overwritten"
work=$out/$name.partial
rm -rf "$work" "$out/$name.failed"
mkdir -p "$work/updaters"
log=$work/release.log
: > "$log"

wine_root=$work/wine
stop_wine() { [ -d "$wine_root" ] && bash "$top/cmake/wine-run.sh" --root "$wine_root" --stop >/dev/null 2>&1 || true; }
finish() {
  local status=$?
  stop_wine
  if [ "$status" != 0 ] && [ -d "$work" ]; then
    rm -f "$work/SHA256SUMS" "$work/release.json"
    mv "$work" "$out/$name.failed"
    echo "release: nothing was released; the work is in $out/$name.failed (log: release.log)" >&2
  fi
}
trap finish EXIT

step_number=0
step() { step_number=$((step_number + 1)); echo "release: [$step_number/6] $*"; }
# run COMMAND...: its output goes to the log, and is shown when it fails.
run() {
  echo "\$ $*" >> "$log"
  if ! "$@" >> "$log" 2>&1; then
    tail -n 25 "$log" | sed 's/^/    /' >&2
    return 1
  fi
}

# 1. The programs, from the commit.
commit=$(git -C "$top" rev-parse HEAD)
if [ -z "$(git -C "$top" status --porcelain)" ]; then
  tree_state="clean"
else
  tree_state="has uncommitted changes, which are not in this release"
fi
step "building commit $commit (the working tree $tree_state)"
src=$work/source
run git clone -q "$top" "$src" || fail "cannot clone the repository"
run git -C "$src" checkout -q "$commit" || fail "cannot check out $commit"
(cd "$src" && run cmake --preset windows && run cmake --build --preset windows -j "$jobs" \
  --target orvale_updater updater_e2e_test) || fail "the Windows build failed"
(cd "$src" && run cmake --preset release && run cmake --build --preset release -j "$jobs") ||
  fail "the packer's build failed"
updater=$src/build/windows/app/orvale_updater.exe
driver=$src/build/windows/tests/updater_e2e_test.exe
packer=$src/build/release/packer/packer
echo "    updater $(stat -c %s "$updater") bytes, SHA-256 $(sha256sum < "$updater" | cut -c1-64)"

# 2. What changed.
step "comparing $old with $new"
if ! "$packer" diff "$old" "$new" 2>&1 | tee -a "$log" | sed 's/^/    /'; then
  fail "the change cannot be shipped (above)"
fi
"$packer" diff --json "$old" "$new" > "$work/diff.json" 2>> "$log" || fail "packer diff --json failed"

# 3. The updaters.
step "packing"
if ! (cd "$work/updaters" && "$packer" pack -o "$name.exe" --from "$old" "$new" "$updater") 2>&1 |
  tee -a "$log" | sed 's/^/    /'; then
  fail "packing failed (above)"
fi
# The updaters in the order a player runs them: NAME.exe alone, or the series.
updaters=()
if [ -f "$work/updaters/$name.exe" ]; then
  updaters=("$work/updaters/$name.exe")
else
  for ((part = 1; ; part++)); do
    [ -f "$work/updaters/${name}_$part.exe" ] || break
    updaters+=("$work/updaters/${name}_$part.exe")
  done
fi
[ ${#updaters[@]} -gt 0 ] || fail "the packer wrote no updater"

# 4. Signatures and checks.
if [ -n "$key" ]; then
  step "signing ${#updaters[@]} updater(s) with $(basename "$key")"
  for file in "${updaters[@]}"; do
    sign=(osslsigncode sign -pkcs12 "$key" -readpass "$password_file" -h sha256 -n "$name")
    [ -z "$timestamp" ] || sign+=(-t "$timestamp")
    run "${sign[@]}" -in "$file" -out "$file.signed" || fail "cannot sign $(basename "$file")"
    mv "$file.signed" "$file"
    verify=(osslsigncode verify -in "$file")
    [ -z "$ca_file" ] || verify+=(-CAfile "$ca_file")
    run "${verify[@]}" || fail "the signature of $(basename "$file") does not verify"
    run "$packer" check "$file" || fail "packer check refuses $(basename "$file")"
    echo "    $(basename "$file"): signed, signature verified, check passed"
  done
else
  step "checking (no key given: the updaters are NOT signed)"
  for file in "${updaters[@]}"; do
    run "$packer" check "$file" || fail "packer check refuses $(basename "$file")"
    echo "    $(basename "$file"): check passed"
  done
fi

# 5. The try: OLD installed as a player has it, then every updater in order.
step "trying the update on a copy of OLD under Wine"
shared=$(bash "$top/cmake/wine-run.sh" --root "$wine_root" --folder try)
game=$shared/game
rm -rf "$game" "$shared/updaters"
mkdir -p "$shared/updaters"
cp -a "$old" "$game"
# A copy of an installed game brings its uninstall list; for a build folder
# the installer's list is made: every file, in code page 932 with "\" between
# folders, one a line, then one NUL.
if [ ! -e "$game/uninst.lst" ]; then
  (cd "$old" && find . -type f -printf '%P\n' | LC_ALL=C sort | tr '/' '\\' | iconv -f UTF-8 -t CP932 &&
    printf '\0') > "$game/uninst.lst" || fail "cannot write the try's uninstall list (a name code page 932 lacks?)"
fi
# Wine runs the updater as its unprivileged user, which must own the game.
if [ "$(id -u)" = 0 ]; then chown -R 65534:65534 "$game" "$shared/updaters"; fi
for file in "${updaters[@]}"; do
  copy=$shared/updaters/$(basename "$file")
  cp "$file" "$copy"
  echo "\$ wine-run.sh ... --demo $copy --folder $game" >> "$log"
  bash "$top/cmake/wine-run.sh" --root "$wine_root" "$driver" --demo "$copy" --folder "$game" \
    > "$work/try-$(basename "$file" .exe).log" 2>&1 || true
  cat "$work/try-$(basename "$file" .exe).log" >> "$log"
  code=$(sed -n 's/^exit code: \(0x[0-9A-F]*\).*/\1/p' "$work/try-$(basename "$file" .exe).log" | tail -n 1)
  [ "$code" = 0x00000000 ] || fail "$(basename "$file") ended with exit code ${code:-none} on the copy of OLD"
  run "$packer" verify "$file" "$game" ||
    fail "after $(basename "$file") the game folder does not hold its entries identical and listed"
  echo "    $(basename "$file"): exit code 0, every entry identical and listed"
done
"$packer" diff --json "$game" "$new" > "$work/after.json" 2>> "$log" || true
python3 - "$work/after.json" <<'EOF' >> "$log" 2>&1 || fail "the game folder still differs from NEW (see release.log)"
import json, sys
report = json.load(open(sys.argv[1]))
left = [f["name"] for f in report["files"] if f["state"] in ("new", "changed")]
if left:
    print("still new or different after the update:", ", ".join(left))
    sys.exit(1)
EOF
echo "    the game folder now holds every new and changed file of NEW"
stop_wine

# 6. What was shipped.
step "writing SHA256SUMS and release.json"
toolchain=$(printf '%s\n' \
  "$(i686-w64-mingw32-g++-posix --version | head -n 1)" \
  "$(g++ --version | head -n 1)" \
  "$(cmake --version | head -n 1)" \
  "$(wine --version 2>/dev/null || echo wine: none)" \
  "$(osslsigncode --version 2>/dev/null | head -n 1 || echo osslsigncode: none)")
PACKER=$packer python3 - "$work" "$commit" "$tree_state" "$([ -n "$key" ] && echo yes || echo no)" "$toolchain" \
  "${updaters[@]}" <<'EOF' || fail "cannot write release.json"
import hashlib, json, os, subprocess, sys
work, commit, tree, signed, toolchain = sys.argv[1:6]
files = sys.argv[6:]
def sha256(data):
    return hashlib.sha256(data).hexdigest()
diff = json.load(open(os.path.join(work, "diff.json")))
updaters = []
for path in files:
    data = open(path, "rb").read()
    listing = json.loads(subprocess.run([os.environ["PACKER"], "list", "--json", path],
                                        check=True, capture_output=True).stdout)
    entries = []
    for entry in listing["entries"]:
        start = entry["file_offset"]
        body = data[start:start + entry["size"]]
        entries.append({"name": entry["name"], "size": entry["size"], "sha256": sha256(body)})
    updaters.append({"file": os.path.basename(path), "size": len(data), "sha256": sha256(data),
                     "signed": signed == "yes", "entries": entries})
release = {"name": os.path.basename(work)[:-len(".partial")], "source_commit": commit,
           "working_tree": tree, "updaters": updaters,
           "removed_in_new": diff["removed"],
           "toolchain": toolchain.splitlines()}
with open(os.path.join(work, "release.json"), "w", encoding="utf-8") as out:
    json.dump(release, out, ensure_ascii=False, indent=2)
    out.write("\n")
EOF
(cd "$work/updaters" && sha256sum -- *.exe) > "$work/SHA256SUMS.tmp" && mv "$work/SHA256SUMS.tmp" "$work/SHA256SUMS"
rm -rf "$work/source" "$wine_root"
mv "$work" "$final"
trap - EXIT
echo "release: done: $final"
echo "    updaters: $(cd "$final/updaters" && ls -- *.exe | tr '\n' ' ')"
echo "    built from $commit (working tree $tree_state); $([ -n "$key" ] && echo signed || echo NOT signed);" \
  "checked; installed on a copy of OLD under Wine with every entry identical and listed"
