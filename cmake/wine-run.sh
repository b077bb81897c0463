#!/bin/bash
# Runs one Windows program under Wine, as ctest's emulator and for the demo:
#   wine-run.sh --root DIR [--display] PROGRAM.exe [ARGS...]   run a program
#   wine-run.sh --root DIR --folder NAME                        print a fresh folder the programs can use
#   wine-run.sh --root DIR --drive LETTER: PATH                 map a drive letter to PATH ("" removes it)
#   wine-run.sh --root DIR --stop                               end Wine and Xvfb
# DIR holds everything of ours: the Wine prefix, its home, the work folders
# and a private Xvfb display, which stay up between runs (a Wine start in a
# running prefix is quick) until --stop. Programs run with the Japanese locale
# (ANSI code page 932) and as an unprivileged user: Wine keeps the read-only
# attribute as missing write permission, which root would ignore.
#
# That user must reach what it runs, and nothing outside DIR is opened up for
# it: the program, and every argument that names an existing file outside DIR,
# are copied into the program's work folder under DIR and run or passed from
# there. Folders that a program must read or write are made with --folder.
# When that user cannot pass through the folders above DIR, everything lives
# in a folder of /tmp named after DIR instead.
#
# --display shows the program on the caller's $DISPLAY instead of the private
# Xvfb (for a person watching the demo).
# Two settings come from the caller's environment, for tests that need them:
# WINE_RUN_LANG, the locale of the programs (ja_JP.UTF-8 unless set: another
# one gives another ANSI code page), and WINE_RUN_DLLOVERRIDES, added to
# Wine's DLL overrides (its children inherit both).
set -euo pipefail

root=""
caller_display=0
folder=""
drive=""
drive_target=""
stop=0
while [ $# -gt 0 ]; do
  case "$1" in
    --root) root=$2; shift 2 ;;
    --display) caller_display=1; shift ;;
    --folder) folder=$2; shift 2 ;;
    --drive) drive=$2; drive_target=$3; shift 3 ;;
    --stop) stop=1; shift ;;
    *) break ;;
  esac
done
[ -n "$root" ] || { echo "wine-run.sh: --root DIR is required" >&2; exit 2; }
mkdir -p "$root"
root=$(cd "$root" && pwd)

user_id=65534
# As root, programs run as the unprivileged user; anybody else runs them as is.
drop_root=0
[ "$(id -u)" = 0 ] && drop_root=1

as_user() {
  if [ "$drop_root" = 0 ]; then
    env HOME="$home" "$@"
  else
    setpriv --reuid=$user_id --regid=$user_id --clear-groups env HOME="$home" USER=nobody "$@"
  fi
}

if [ "$drop_root" = 1 ] && ! setpriv --reuid=$user_id --regid=$user_id --clear-groups test -x "$root"; then
  root=/tmp/orvale-wine-$(printf '%s' "$root" | md5sum | cut -c1-16)
  mkdir -p "$root"
  chmod 755 "$root"
fi
prefix=$root/prefix
home=$root/home
display_file=$root/xvfb.display
export WINEPREFIX=$prefix
export WINEDLLOVERRIDES="mscoree,mshtml=${WINE_RUN_DLLOVERRIDES:+;$WINE_RUN_DLLOVERRIDES}"
export WINEDEBUG=${WINEDEBUG:--all}
export LANG=${WINE_RUN_LANG:-ja_JP.UTF-8}
export LC_ALL=$LANG

if [ "$stop" = 1 ]; then
  [ -d "$prefix" ] && as_user wineserver -k 2>/dev/null || true
  if [ -f "$root/xvfb.pid" ]; then kill "$(cat "$root/xvfb.pid")" 2>/dev/null || true; rm -f "$root/xvfb.pid"; fi
  exit 0
fi

# A folder of the work area, owned by the user that runs the programs.
work_folder() {
  local path=$root/work/$1
  mkdir -p "$root/work"
  [ "$drop_root" = 1 ] && chown "$user_id:$user_id" "$root/work"
  mkdir -p "$path"
  [ "$drop_root" = 1 ] && chown "$user_id:$user_id" "$path"
  echo "$path"
}

if [ -n "$folder" ]; then
  path=$(work_folder "$folder")
  rm -rf "${path:?}"/* "${path:?}"/.[!.]* 2>/dev/null || true
  echo "$path"
  exit 0
fi

start_display() {
  if [ -f "$root/xvfb.pid" ] && kill -0 "$(cat "$root/xvfb.pid")" 2>/dev/null; then return; fi
  local number
  for number in $(seq 90 140); do
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    Xvfb ":$number" -ac -nolisten tcp -screen 0 1280x1024x24 >/dev/null 2>&1 &
    echo $! > "$root/xvfb.pid"
    for _ in $(seq 50); do
      [ -e "/tmp/.X11-unix/X$number" ] && { echo ":$number" > "$display_file"; return; }
      sleep 0.1
    done
  done
  echo "wine-run.sh: cannot start Xvfb" >&2
  exit 1
}

prepare_prefix() {
  if [ -f "$prefix/.ready" ]; then return; fi
  mkdir -p "$home" "$prefix"
  [ "$drop_root" = 1 ] && chown "$user_id:$user_id" "$home" "$prefix"
  echo "wine-run.sh: creating the Wine prefix $prefix" >&2
  as_user wineboot -i >/dev/null 2>&1 || true
  # Without a window manager Wine waits after each closed window; unmanaged
  # windows avoid it.
  as_user wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  as_user wineserver -w
  touch "$prefix/.ready"
}

exec 9>"$root/.lock"
flock 9
if [ -n "$drive" ]; then
  # A drive of the prefix is a link in its dosdevices folder; the programs
  # started afterwards see it.
  [[ "$drive" =~ ^[A-Za-z]:$ ]] || { echo "wine-run.sh: --drive takes a letter and a colon, not $drive" >&2; exit 2; }
  prepare_prefix
  link=$prefix/dosdevices/${drive,,}
  if [ -n "$drive_target" ]; then ln -sfn "$drive_target" "$link"; else rm -f "$link"; fi
  exit 0
fi
program=$1
shift
[ -f "$program" ] || { echo "wine-run.sh: no program $program" >&2; exit 2; }
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
[ "$caller_display" = 1 ] || start_display
prepare_prefix
as_user wineserver -p 60 2>/dev/null || true
flock -u 9

export DISPLAY
if [ "$caller_display" = 1 ]; then
  [ -n "${DISPLAY:-}" ] || { echo "wine-run.sh: --display needs \$DISPLAY" >&2; exit 2; }
  # The unprivileged user needs the caller's X cookie to reach that display.
  auth=${XAUTHORITY:-${HOME:-/root}/.Xauthority}
  if [ "$drop_root" = 1 ] && [ -f "$auth" ]; then
    install -m 600 -o "$user_id" -g "$user_id" "$auth" "$home/.Xauthority"
    export XAUTHORITY=$home/.Xauthority
  fi
else
  DISPLAY=$(cat "$display_file")
fi

# The program and the files it is given, copied where the user can read them.
work=$(work_folder "$(basename "$program" .exe)")
# A folder of this run's own: ctest runs tests side by side, and two of them
# may run the same program.
bin=$(mktemp -d "$work/bin.XXXXXX")
copy_in() {  # copy_in FILE: prints the path of its copy in $bin
  local target=$bin/$(basename "$1") n=1
  while [ -e "$target" ]; do target=$bin/$n/$(basename "$1"); n=$((n + 1)); done
  mkdir -p "$(dirname "$target")"
  cp "$1" "$target"
  echo "$target"
}
case "$program" in
  "$root"/*) ;;
  *) program=$(copy_in "$program") ;;
esac
arguments=()
for argument in "$@"; do
  if [ -f "$argument" ] && [[ "$(cd "$(dirname "$argument")" && pwd)/" != "$root"/* ]]; then
    argument=$(copy_in "$argument")
  fi
  arguments+=("$argument")
done
chmod -R a+rX "$bin"
cd "$work"
# Wine's own processes (wineserver, services, the desktop) outlive the program
# and inherit its output: give it a file, so that ctest's pipe closes when the
# program ends.
log=$(mktemp "$root/output.XXXXXX")
trap 'rm -f "$log"; rm -rf "$bin"' EXIT
status=0
as_user wine "$program" "${arguments[@]}" >"$log" 2>&1 </dev/null || status=$?
cat "$log"
exit $status
