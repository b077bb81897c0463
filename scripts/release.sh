#!/bin/bash
# A release in one command: from two builds of the game to signed, checked and
# tried updaters.
#
#   bash scripts/release.sh --old OLD --new NEW --name NAME
#        [--key KEY.p12 --password-file FILE [--timestamp URL] [--ca-file CA.pem]]
#        [--out DIR] [--japanese-only]
#
# OLD is the installed old build, NEW the new one. Before any work: --out may
# not lie in OLD, NEW, an existing release, or the checkout (but for a folder
# git ignores, like the default); the key must open with its password, and a
# self-signed one needs its certificate as --ca-file; only one release of a
# NAME runs at a time. The steps, each stopping the release at its first
# failure:
#   1. build the packer from the checked-out commit, in a clean clone of it
#      (the builds carry no time stamp and no path, so the same commit gives
#      the same bytes), or take it from the build cache;
#   2. `packer diff OLD NEW`: what changed, how many updaters it needs, and
#      whether every name can be installed, on a Western Windows (code page
#      1252) too; then whether the disk of DIR has room for the release;
#   3. build the updater and the try's driver, or take them from the cache;
#   4. `packer pack --from OLD NEW`: NAME.exe, or NAME_1.exe, NAME_2.exe ... in
#      the order a player runs them;
#   5. with a key: sign each (SHA-256, time-stamped when a URL is given) and
#      verify the signature (--ca-file adds a certificate authority, for a
#      test certificate); then `packer check` each;
#   6. try them: under Wine, in a prefix of its own, a copy of OLD installed as
#      a player's game (registry value, uninstall list naming its files); each
#      updater run in order with Yes answered must end with exit code 0 and
#      `packer verify` must find its entries identical and listed; at the end
#      the game folder must hold exactly NEW's new and changed files, OLD's
#      other files, and the uninstall list with every name it held plus each
#      new name. Done on a Japanese system (code page 932) and on a Western
#      one (en_US, code page 1252); --japanese-only skips the Western try and
#      makes the names it cannot install a warning;
#   7. SHA256SUMS (checked from updaters/: cd updaters && sha256sum -c
#      ../SHA256SUMS) and release.json (each updater's name, size, SHA-256 and
#      entries; the source commit; the toolchain).
# The work happens in DIR/NAME.partial (DIR defaults to build/releases); only a
# release that passed every step is renamed to DIR/NAME. A failed or
# interrupted one (Ctrl+C, SIGTERM, SIGHUP end every program it started) is
# left as DIR/NAME.failed, without SHA256SUMS, for a look at its log.
# The built programs are kept per commit and toolchain in the build cache,
# RELEASE_CACHE (build/release-cache by default; remove it to clear it).
# JOBS (2) is the number of parallel build jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
cache=${RELEASE_CACHE:-$top/build/release-cache}
steps=7

usage() {
  echo "usage: bash scripts/release.sh --old OLD --new NEW --name NAME" \
       "[--key KEY.p12 --password-file FILE [--timestamp URL] [--ca-file CA.pem]] [--out DIR]" \
       "[--japanese-only]" >&2
  exit 2
}

old="" new="" name="" key="" password_file="" timestamp="" ca_file="" out=$top/build/releases
japanese_only=0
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
    --japanese-only) japanese_only=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "release: unknown argument $1" >&2; usage ;;
  esac
done
[ -n "$old" ] && [ -n "$new" ] && [ -n "$name" ] && [ -n "$out" ] || usage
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
[ -z "$ca_file" ] || [ -f "$ca_file" ] || fail "no certificate file: $ca_file"
old=$(realpath -e "$old")
new=$(realpath -e "$new")
[ -z "$key" ] || key=$(realpath -e "$key")
[ -z "$password_file" ] || password_file=$(realpath -e "$password_file")
[ -z "$ca_file" ] || ca_file=$(realpath -e "$ca_file")

# Where the release goes: never into what it is made from or what it ships.
out=$(realpath -m "$out")
within() { case "$1/" in "$2"/*) return 0 ;; esac; return 1; }
within "$out" "$old" && fail "--out $out lies in OLD ($old): the release would be made inside the old game"
within "$out" "$new" && fail "--out $out lies in NEW ($new): the release would be compared and shipped with the game"
checkout=$(realpath -e "$top")
if within "$out" "$checkout" && ! git -C "$checkout" check-ignore -q "${out#"$checkout"/}/" 2>/dev/null; then
  fail "--out $out lies in the checkout $checkout outside a folder git ignores: it would count as an uncommitted change"
fi
for folder in "$out/$name.partial" "$out/$name.failed"; do
  within "$old" "$folder" && fail "OLD lies in $folder, which this release replaces"
  within "$new" "$folder" && fail "NEW lies in $folder, which this release replaces"
done
for ((dir = ${#out}; ; )); do
  path=${out:0:dir}
  [ -n "$path" ] || break
  if [ -f "$path/release.json" ] || [ -f "$path/release.log" ] || [ -f "$path/SHA256SUMS" ]; then
    fail "--out $out lies in the release $path: it would be shipped with it"
  fi
  parent=${path%/*}
  [ "$parent" != "$path" ] || break
  dir=${#parent}
done

# The key opens with its password; a self-signed certificate verifies only
# against itself.
if [ -n "$key" ]; then
  certificate=""
  for legacy in "" -legacy; do
    certificate=$(openssl pkcs12 $legacy -in "$key" -passin "file:$password_file" -nokeys -clcerts 2>/dev/null) &&
      [ -n "$certificate" ] && break
    certificate=""
  done
  [ -n "$certificate" ] || fail "the key $key does not open with the password in $password_file"
  subject=$(openssl x509 -noout -subject -nameopt RFC2253 <<< "$certificate" | sed 's/^subject=//')
  issuer=$(openssl x509 -noout -issuer -nameopt RFC2253 <<< "$certificate" | sed 's/^issuer=//')
  if [ "$subject" = "$issuer" ] && [ -z "$ca_file" ]; then
    fail "the key's certificate ($subject) is self-signed: give it as --ca-file CERT.pem, or its signature cannot be verified"
  fi
fi

mkdir -p "$out"
final=$out/$name
[ ! -e "$final" ] || fail "$final exists already: a release is never overwritten"
# One release of a name at a time: the lock is held until this script ends
# (the programs it starts do not inherit it).
exec 8>> "$out/.$name.lock"
flock -n 8 || fail "another release of $name is running (in $out)"
work=$out/$name.partial
rm -rf "$work" "$out/$name.failed"
mkdir -p "$work/updaters"
log=$work/release.log
: > "$log"
# The release's own messages go to where the command's output went (6 and 7),
# also from a trap that fires while a step's output goes to a file.
exec 6>&1 7>&2

# Every long program runs in a process group of its own, which an interrupt
# ends whole: child is that group while it runs.
child=""
spawn() {
  setsid "$@" 6>&- 7>&- 8>&- &
  child=$!
  local status=0
  wait "$child" || status=$?
  child=""
  return $status
}
# Whether a process of group $1 has not ended (a zombie has).
group_alive() {
  local pid state
  for pid in $(pgrep -g "$1"); do
    state=$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1) || continue
    [ -z "$state" ] || [ "$state" = Z ] || return 0
  done
  return 1
}
stop_child() {
  [ -n "$child" ] || return 0
  kill -TERM -- "-$child" 2>/dev/null || true
  for _ in $(seq 50); do group_alive "$child" || break; sleep 0.1; done
  kill -KILL -- "-$child" 2>/dev/null || true
  wait "$child" 2>/dev/null || true
  child=""
}

wine_root=$work/wine
# wine-run.sh keeps its folder in /tmp when its user cannot reach DIR.
wine_root_elsewhere=/tmp/orvale-wine-$(printf '%s' "$wine_root" | md5sum | cut -c1-16)
stop_wine() {
  local root
  for root in "$wine_root" "$wine_root_elsewhere"; do
    [ -d "$root" ] || continue
    bash "$top/cmake/wine-run.sh" --root "$root" --stop >/dev/null 2>&1 6>&- 7>&- 8>&- || true
    rm -rf "$root"
  done
}
finish() {
  local status=$? full
  trap '' INT TERM HUP
  stop_child
  stop_wine
  if [ "$status" = 1 ] && [ "${failed_said:-0}" = 0 ] && full=$(disk_full); then
    echo "release: FAILED: $full" >&7
  fi
  if [ "$status" != 0 ] && [ -d "$work" ]; then
    # The output of the step that was cut short, for the log.
    local output
    for output in "$work"/.out.*; do
      [ -f "$output" ] && cat "$output" >> "$log" 2>/dev/null
    done
    rm -f "$work/SHA256SUMS" "$work/SHA256SUMS.tmp" "$work/release.json" "$work"/updaters/*.signed "$work"/.out.*
    rm -rf "$work/source"
    rm -rf "$out/$name.failed"
    mv "$work" "$out/$name.failed"
    echo "release: nothing was released; the work is in $out/$name.failed (log: release.log)" >&7
  fi
}
interrupted() {
  trap '' INT TERM HUP
  echo >&7
  echo "release: interrupted ($1); nothing was released" >&7
  exit "$2"
}
trap finish EXIT
trap 'interrupted SIGINT 130' INT
trap 'interrupted SIGTERM 143' TERM
trap 'interrupted SIGHUP 129' HUP

# A failure also says when the disk of the release is full: the tools
# themselves rarely do, and a program that cannot write looks broken.
disk_full() {
  local free
  free=$(df -B1 --output=avail "$out" 2>/dev/null | tail -n 1 | tr -d ' ') || return 1
  [ -n "$free" ] && [ "$free" -lt $((4 << 20)) ] || return 1
  echo "the disk of $out is full ($free bytes free)"
}
failed_said=0
fail() {
  local full
  failed_said=1
  if full=$(disk_full); then
    echo "release: FAILED: $full: $*" >&7
  else
    echo "release: FAILED: $*" >&7
  fi
  exit 1
}

step_number=0
step() {
  step_number=$((step_number + 1))
  echo "release: [$step_number/$steps] $*"
  # For the release test: a command run at the start of each step.
  [ -z "${RELEASE_TEST_STEP_HOOK:-}" ] || spawn bash -c "$RELEASE_TEST_STEP_HOOK" hook "$step_number"
}
# run COMMAND...: its output goes to the log, and is shown when it fails.
run() {
  echo "\$ $*" >> "$log"
  local output=$work/.out.$step_number status=0
  spawn "$@" > "$output" 2>&1 || status=$?
  cat "$output" >> "$log"
  if [ "$status" != 0 ]; then
    if [ "$(wc -l < "$output")" -gt 60 ]; then
      echo "    ... ($(($(wc -l < "$output") - 60)) lines before these are in release.log)" >&2
    fi
    tail -n 60 "$output" | sed 's/^/    /' >&2
  fi
  rm -f "$output"
  return "$status"
}
# show COMMAND...: like run, and its output is shown in any case.
show() {
  echo "\$ $*" >> "$log"
  local output=$work/.out.$step_number status=0
  spawn "$@" > "$output" 2>&1 || status=$?
  cat "$output" >> "$log"
  sed 's/^/    /' "$output"
  rm -f "$output"
  return "$status"
}
size_of() { du -sb "$@" 2>/dev/null | awk '{ total += $1 } END { print total + 0 }'; }
mib() { echo $((($1 + (1 << 20) - 1) >> 20)); }

commit=$(git -C "$top" rev-parse HEAD)
if [ -z "$(git -C "$top" status --porcelain)" ]; then
  tree_state="clean"
else
  tree_state="has uncommitted changes, which are not in this release"
fi
toolchain=$(printf '%s\n' \
  "$(i686-w64-mingw32-g++-posix --version | head -n 1)" \
  "$(g++ --version | head -n 1)" \
  "$(cmake --version | head -n 1)" \
  "$(wine --version 2>/dev/null || echo wine: none)" \
  "$(osslsigncode --version 2>/dev/null | head -n 1 || echo osslsigncode: none)")
# The cache keeps the programs of one commit built by one toolchain.
cached=$cache/$commit-$(printf '%s' "$toolchain" | sha256sum | cut -c1-16)
src=$work/source
clone() {
  [ -d "$src" ] && return 0
  run git clone -q "$top" "$src" || fail "cannot clone the repository"
  run git -C "$src" checkout -q "$commit" || fail "cannot check out $commit"
}
# from_cache FILE...: whether the cache holds these programs, unchanged.
from_cache() {
  [ -f "$cached/SHA256SUMS" ] || return 1
  local file
  for file in "$@"; do grep -q "  $file\$" "$cached/SHA256SUMS" || return 1; done
  (cd "$cached" && sha256sum -c --quiet --status SHA256SUMS) 2>/dev/null
}
# to_cache FILE...: keeps built programs in the cache.
to_cache() {
  mkdir -p "$cached"
  local file
  for file in "$@"; do
    cp "$file" "$cached/.$(basename "$file").tmp"
    mv "$cached/.$(basename "$file").tmp" "$cached/$(basename "$file")"
  done
  (cd "$cached" && sha256sum -- $(ls | grep -v '^SHA256SUMS') > .SHA256SUMS.tmp && mv .SHA256SUMS.tmp SHA256SUMS)
}

# 1. The packer, from the commit.
step "building the packer of commit $commit (the working tree $tree_state)"
if from_cache packer; then
  echo "    from the build cache $cached"
else
  clone
  { run env -C "$src" cmake --preset release && run env -C "$src" cmake --build --preset release -j "$jobs"; } ||
    fail "the packer's build failed"
  to_cache "$src/build/release/packer/packer"
fi
packer=$cached/packer

# 2. What changed, and whether it can be shipped at all.
step "comparing $old with $new"
show "$packer" diff "$old" "$new" || fail "the change cannot be shipped (above)"
spawn "$packer" diff --json "$old" "$new" > "$work/diff.json" 2>> "$log" || fail "packer diff --json failed"
western=$work/.out.western
python3 "$top/scripts/release_try.py" western "$work/diff.json" > "$western" || true
if [ -s "$western" ]; then
  cat "$western" >> "$log"
  if [ "$japanese_only" = 1 ]; then
    sed 's/^/    warning: a Western Windows (code page 1252) cannot install /' "$western"
    echo "    (--japanese-only: the release is for Japanese systems only)"
  else
    sed 's/^/    /' "$western" >&2
    fail "$(wc -l < "$western") name(s) that a Western Windows (code page 1252) cannot install (above): rename them, or give --japanese-only"
  fi
fi
rm -f "$western"
# Room for the work: the updaters (and a signed copy), the copies of OLD and of
# the updaters in the try, the Wine prefix, the build when not cached.
shipped=$(python3 -c 'import json, sys; print(sum(f["size"] for f in json.load(open(sys.argv[1]))["files"] if f["state"] in ("new", "changed")))' "$work/diff.json")
old_size=$(size_of "$old")
need=$((4 * shipped + old_size + (700 << 20)))
from_cache orvale_updater.exe updater_e2e_test.exe || need=$((need + (600 << 20)))
free=$(df -B1 --output=avail "$out" | tail -n 1 | tr -d ' ')
if [ "$free" -lt "$need" ]; then
  fail "the disk of $out has $(mib "$free") MiB free, the release needs about $(mib "$need") MiB: $(mib $((need - free))) MiB missing"
fi
echo "    $(mib "$free") MiB free in $out, about $(mib "$need") MiB needed"

# 3. The updater and the try's driver, from the commit.
step "building the updater"
if from_cache orvale_updater.exe updater_e2e_test.exe; then
  echo "    from the build cache $cached"
else
  clone
  { run env -C "$src" cmake --preset windows &&
    run env -C "$src" cmake --build --preset windows -j "$jobs" --target orvale_updater updater_e2e_test; } ||
    fail "the Windows build failed"
  to_cache "$src/build/windows/app/orvale_updater.exe" "$src/build/windows/tests/updater_e2e_test.exe"
fi
rm -rf "$src"
updater=$cached/orvale_updater.exe
driver=$cached/updater_e2e_test.exe
echo "    updater $(stat -c %s "$updater") bytes, SHA-256 $(sha256sum < "$updater" | cut -c1-64)"

# 4. The updaters.
step "packing"
# The packer's progress line shows on a terminal; its report goes to the log.
pack_errors=$work/.out.pack
if [ -t 2 ]; then pack_errors=/dev/stderr; fi
echo "\$ packer pack -o $name.exe --from $old $new $updater" >> "$log"
if ! spawn env -C "$work/updaters" "$packer" pack -o "$name.exe" --from "$old" "$new" "$updater" \
     > "$work/.out.packed" 2> "$pack_errors"; then
  [ ! -f "$work/.out.pack" ] || { cat "$work/.out.pack" >> "$log"; sed 's/^/    /' "$work/.out.pack" >&2; }
  cat "$work/.out.packed" >> "$log"
  sed 's/^/    /' "$work/.out.packed"
  fail "packing failed (above)"
fi
[ ! -f "$work/.out.pack" ] || { cat "$work/.out.pack" >> "$log"; sed 's/^/    /' "$work/.out.pack"; }
cat "$work/.out.packed" >> "$log"
sed 's/^/    /' "$work/.out.packed"
rm -f "$work/.out.pack" "$work/.out.packed"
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

# 5. Signatures and checks.
if [ -n "$key" ]; then
  step "signing ${#updaters[@]} updater(s) with $(basename "$key")"
  for file in "${updaters[@]}"; do
    [ ! -t 1 ] || printf '    %s: signing (%s MiB)...\r' "$(basename "$file")" "$(mib "$(stat -c %s "$file")")"
    sign=(osslsigncode sign -pkcs12 "$key" -readpass "$password_file" -h sha256 -n "$name")
    [ -z "$timestamp" ] || sign+=(-t "$timestamp")
    run "${sign[@]}" -in "$file" -out "$file.signed" || fail "cannot sign $(basename "$file")"
    mv "$file.signed" "$file"
    verify=(osslsigncode verify -in "$file")
    [ -z "$ca_file" ] || verify+=(-CAfile "$ca_file")
    run "${verify[@]}" ||
      fail "the signature of $(basename "$file") does not verify (a test certificate needs --ca-file CERT.pem)"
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

# 6. The try: OLD installed as a player has it, then every updater in order,
# on a Japanese and on a Western system.
# try LANG LABEL CODE_PAGE
try() {
  local lang=$1 label=$2 code_page=$3 shared game file copy code try_log
  shared=$(bash "$top/cmake/wine-run.sh" --root "$wine_root" --folder "try-$code_page" 8>&-)
  game=$shared/game
  mkdir -p "$shared/updaters"
  run cp -a "$old" "$game" || fail "cannot copy OLD for the try"
  # A copy of an installed game brings its uninstall list; for a build folder
  # the installer's list is made: every file, in code page 932 with "\" between
  # folders, one a line, then one NUL.
  if [ ! -e "$game/uninst.lst" ]; then
    (cd "$old" && find . -type f -printf '%P\n' | LC_ALL=C sort | tr '/' '\\' | iconv -f UTF-8 -t CP932 &&
      printf '\0') > "$game/uninst.lst" || fail "cannot write the try's uninstall list (a name code page 932 lacks?)"
  fi
  cp "$game/uninst.lst" "$shared/uninst-before.lst"
  # Wine runs the updater as its unprivileged user, which must own the game.
  if [ "$(id -u)" = 0 ]; then chown -R 65534:65534 "$game" "$shared/updaters"; fi
  for file in "${updaters[@]}"; do
    copy=$shared/updaters/$(basename "$file")
    run cp "$file" "$copy" || fail "cannot copy $(basename "$file") for the try"
    try_log=$work/try-$code_page-$(basename "$file" .exe).log
    echo "\$ WINE_RUN_LANG=$lang wine-run.sh ... --demo $copy --folder $game" >> "$log"
    WINE_RUN_LANG=$lang spawn bash "$top/cmake/wine-run.sh" --root "$wine_root" "$driver" --demo "$copy" \
      --folder "$game" > "$try_log" 2>&1 || true
    cat "$try_log" >> "$log"
    code=$(sed -n 's/^exit code: \(0x[0-9A-F]*\).*/\1/p' "$try_log" | tail -n 1)
    [ "$code" = 0x00000000 ] ||
      fail "on the $label system, $(basename "$file") ended with exit code ${code:-none} on the copy of OLD (see $(basename "$try_log"))"
    if [ "$code_page" = 932 ]; then
      run "$packer" verify "$file" "$game" ||
        fail "after $(basename "$file") the game folder does not hold its entries identical and listed"
      echo "    $label: $(basename "$file"): exit code 0, every entry identical and listed"
    else
      echo "    $label: $(basename "$file"): exit code 0"
    fi
  done
  if ! run python3 "$top/scripts/release_try.py" check "$old" "$new" "$game" \
       "$shared/uninst-before.lst" "$work/diff.json" "$code_page"; then
    fail "on the $label system, the game folder after the update is not OLD updated to NEW (above)"
  fi
  echo "    $label: the game folder holds exactly NEW's new and changed files, OLD's others and the full uninstall list"
  rm -rf "$game" "$shared/updaters"
}
step "trying the update on a copy of OLD under Wine"
try ja_JP.UTF-8 "Japanese (code page 932)" 932
if [ "$japanese_only" = 0 ]; then
  try en_US.UTF-8 "Western (code page 1252)" 1252
else
  echo "    Western (code page 1252): not tried (--japanese-only)"
fi
stop_wine

# 7. What was shipped, each file hashed once.
step "writing SHA256SUMS and release.json"
# On a terminal the hashing shows which file it reads.
hash_errors=$log
[ ! -t 2 ] || hash_errors=/dev/stderr
echo "\$ release_try.py describe $work $name ..." >> "$log"
spawn python3 "$top/scripts/release_try.py" describe "$work" "$name" "$commit" "$tree_state" \
  "$([ -n "$key" ] && echo yes || echo no)" "$toolchain" "$packer" "$new" "${updaters[@]}" \
  >> "$log" 2>> "$hash_errors" || fail "cannot write release.json (see release.log)"
mv "$work/SHA256SUMS.tmp" "$work/SHA256SUMS"
trap '' INT TERM HUP
mv "$work" "$final"
trap - EXIT
echo "release: done: $final"
echo "    updaters: $(cd "$final/updaters" && ls -- *.exe | tr '\n' ' ')"
echo "    built from $commit (working tree $tree_state); $([ -n "$key" ] && echo signed || echo NOT signed);" \
  "checked; installed on a copy of OLD under Wine, $([ "$japanese_only" = 0 ] && echo "Japanese and Western" || echo "Japanese only"), to exactly OLD updated to NEW"
