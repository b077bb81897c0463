#!/bin/bash
# packer.exe under Wine, interrupted: SIGINT reaches a Wine program's console
# control handlers as a Ctrl+C in its console does. The packer ends with a
# non-zero status, so that "pack && sign" never signs an old output; pack
# leaves neither its output nor its temporary file, pack --from none of a
# series, not even the folder it makes them in, and extract none of its
# files and folders.
#   packer_interrupt_test.sh WINE_RUN WINE_ROOT PACKER.exe UPDATER.exe
set -euo pipefail
wine_run=$1 wine_root=$2 packer=$3 updater=$4

# A folder where packer.exe, run as Wine's unprivileged user, reads and writes.
work=$(bash "$wine_run" --root "$wine_root" --folder packer_interrupt)
cp "$updater" "$work/updater.exe"
# A large entry, so that the copy is still going when the signal comes; sparse
# until it is written.
truncate -s 1G "$work/big.bin"
# Two folders whose change needs two updaters, the second of them large.
mkdir -p "$work/old" "$work/new"
for i in $(seq 10 25); do echo "$i" >"$work/new/a$i.arc"; done
truncate -s 1G "$work/new/z.arc"
chmod -R a+rwX "$work"

# Starts the packer in the background.
launch() {
  bash "$wine_run" --root "$wine_root" "$packer" "$@" >"$work/log" 2>&1 &
  launcher=$!
}
# The Wine process that runs packer.exe: the launcher's descendant whose
# command line names it, found by parent ids.
packer_process() {
  local queue=("$launcher") pid child line
  while [ ${#queue[@]} -gt 0 ]; do
    pid=${queue[0]}
    queue=("${queue[@]:1}")
    line=$(tr '\0' ' ' </proc/"$pid"/cmdline 2>/dev/null || true)
    case "$line" in
      *wine-run.sh* | setpriv* | env\ *) ;;
      *packer.exe*) echo "$pid"; return ;;
    esac
    for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do queue+=("$child"); done
  done
}
# Waits until the shell condition holds; fails after a minute.
wait_for() {
  local tries=0
  until eval "$1"; do
    tries=$((tries + 1))
    if [ $tries -ge 6000 ]; then
      echo "packer_interrupt_test: timed out waiting for: $1" >&2
      cat "$work/log" >&2
      exit 1
    fi
    sleep 0.01
  done
}
# Sends SIGINT to packer.exe; leaves its exit status in $status.
interrupt() {
  wait_for '[ -n "$(packer_process)" ]'
  kill -INT "$(packer_process)" 2>/dev/null || true
  status=0
  wait "$launcher" || status=$?
}
# A pack that wrote its output whole had finished before the signal came (a
# fast machine copies the gibibyte in well under a second): it was not
# interrupted, and the case is run again, at most three times in all.
finished_first() {  # finished_first OUTPUT_GLOB
  [ "$status" = 0 ] && compgen -G "$1" >/dev/null && grep -q "^packed" "$work/log"
}

# pack, interrupted while it copies the large entry.
for attempt in 1 2 3; do
  rm -f "$work/out.exe"
  launch pack -o "Z:$work/out.exe" "Z:$work/updater.exe" "big.bin=Z:$work/big.bin"
  wait_for 'compgen -G "$work/.out.exe.*" >/dev/null'
  interrupt
  finished_first "$work/out.exe" || break
  echo "packer_interrupt_test: pack finished before the signal (attempt $attempt)"
done
if [ "$status" = 0 ]; then
  echo "packer_interrupt_test: an interrupted pack ended with status 0" >&2
  cat "$work/log" >&2
  exit 1
fi
if compgen -G "$work/.out.exe.*" >/dev/null || [ -e "$work/out.exe" ]; then
  echo "packer_interrupt_test: an interrupted pack left a file behind:" >&2
  ls -la "$work" >&2
  exit 1
fi
echo "packer_interrupt_test: pack interrupted, status $status, nothing left behind"

# pack --from, interrupted while it writes the second updater of a series.
for attempt in 1 2 3; do
  rm -f "$work"/series*.exe
  launch pack -o "Z:$work/series.exe" --from "Z:$work/old" "Z:$work/new" "Z:$work/updater.exe"
  # The series is made in a folder of the packer's own beside it.
  wait_for '[ "$(compgen -G "$work/.series.exe.parts/.series*.exe.*" | wc -l)" -ge 2 ]'
  interrupt
  finished_first "$work/series_2.exe" || break
  echo "packer_interrupt_test: pack --from finished before the signal (attempt $attempt)"
done
if [ "$status" = 0 ]; then
  echo "packer_interrupt_test: an interrupted pack --from ended with status 0" >&2
  cat "$work/log" >&2
  exit 1
fi
if compgen -G "$work/.series*" >/dev/null || compgen -G "$work/series*" >/dev/null; then
  echo "packer_interrupt_test: an interrupted pack --from left a file behind:" >&2
  ls -la "$work" >&2
  exit 1
fi
echo "packer_interrupt_test: pack --from interrupted, status $status, nothing left behind"

# extract, interrupted while it writes an entry into folders it made: its
# temporary files go, then those folders; DIR is as it was.
echo "small" >"$work/small.bin"
chmod a+rw "$work/small.bin"
bash "$wine_run" --root "$wine_root" "$packer" pack -o "Z:$work/two.exe" "Z:$work/updater.exe" \
  "a.arc=Z:$work/small.bin" "d/e/big.bin=Z:$work/big.bin" >"$work/log" 2>&1 || {
  echo "packer_interrupt_test: cannot pack the file to extract" >&2
  cat "$work/log" >&2
  exit 1
}
for attempt in 1 2 3; do
  rm -rf "$work/game"
  mkdir "$work/game"
  chmod a+rwx "$work/game"
  launch extract "Z:$work/two.exe" "Z:$work/game"
  wait_for '[ -n "$(ls -A "$work/game/d/e" 2>/dev/null)" ]'
  interrupt
  { [ "$status" = 0 ] && [ -e "$work/game/d/e/big.bin" ]; } || break
  echo "packer_interrupt_test: extract finished before the signal (attempt $attempt)"
done
if [ "$status" = 0 ]; then
  echo "packer_interrupt_test: an interrupted extract ended with status 0" >&2
  cat "$work/log" >&2
  exit 1
fi
if [ -n "$(ls -A "$work/game")" ]; then
  echo "packer_interrupt_test: an interrupted extract left something behind:" >&2
  ls -laR "$work/game" >&2
  exit 1
fi
echo "packer_interrupt_test: extract interrupted, status $status, nothing left behind"
