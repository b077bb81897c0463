#!/bin/bash
# Installs what the builds, the tests and the demo need on a Debian 12 machine
# (run as root), and skips every step whose result is already there. Prints
# one line per step; the package manager's own output goes to a log file,
# shown only when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."

log_file=$(pwd)/build/logs/install-deps.log
mkdir -p "$(dirname "$log_file")"
: > "$log_file"

log() { echo "install-deps: $*"; }
# step TEXT COMMAND...: runs the command with its output in the log; on failure
# shows the log's end and stops.
step() {
  local text=$1
  shift
  local started=$SECONDS
  echo "=== $text" >> "$log_file"
  if "$@" >> "$log_file" 2>&1; then
    log "$text: done ($((SECONDS - started)) s)"
  else
    log "$text: FAILED; the last lines of $log_file:"
    tail -n 30 "$log_file" | sed 's/^/    /'
    exit 1
  fi
}

need_packages=()
want() {  # want CHECK PACKAGE...: queue the packages when CHECK fails
  local check=$1
  shift
  if ! eval "$check" >/dev/null 2>&1; then need_packages+=("$@"); fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  step "adding the i386 architecture (for Wine's 32-bit half)" dpkg --add-architecture i386
fi

want "command -v cmake && command -v ninja" cmake ninja-build
want "command -v g++" g++
want "test -f /usr/src/googletest/CMakeLists.txt" googletest
want "command -v i686-w64-mingw32-g++-posix" g++-mingw-w64-i686
want "command -v wine" wine
want "test -x /usr/lib/wine/wine" wine32:i386
want "command -v Xvfb" xvfb
want "command -v xauth" xauth
want "command -v wrestool" icoutils
want "command -v iconv && test -f /etc/locale.gen" locales
want "test -f /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf" fonts-ipafont-gothic
want "command -v clang++" clang
want "ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" libclang-rt-14-dev
want "test -x /usr/bin/convert" imagemagick
want "command -v xwd" x11-apps
want "command -v setpriv && command -v flock" util-linux
want "command -v openssl" openssl
want "command -v osslsigncode" osslsigncode
want "command -v python3" python3

apt_install() { DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$@"; }
if [ ${#need_packages[@]} -gt 0 ]; then
  step "reading the package lists" apt-get update
  step "installing ${need_packages[*]}" apt_install "${need_packages[@]}"
fi

# Wine takes its ANSI code page from the locale: code page 932 needs
# ja_JP.UTF-8; the tests also show the boxes under en_US.UTF-8 (code page 1252),
# as on a Windows of another language.
make_locale() {
  local wanted=$1
  sed -i "s/^# *\($wanted.UTF-8 UTF-8\)/\1/" /etc/locale.gen
  grep -q "^$wanted.UTF-8 UTF-8" /etc/locale.gen || echo "$wanted.UTF-8 UTF-8" >> /etc/locale.gen
  locale-gen
}
for wanted in ja_JP en_US; do
  if ! locale -a 2>/dev/null | grep -qi "^$wanted\.utf-\?8\$"; then
    step "generating the $wanted.UTF-8 locale" make_locale "$wanted"
  fi
done

# wine32 is a 32-bit Linux program. Some machines run 64-bit user code only;
# there the kernel's binfmt_misc hands 32-bit programs to qemu's user-mode
# emulator (version 8 or later: older ones send Wine's address-space
# reservation into a loop).
runs_32bit() { /lib/ld-linux.so.2 --version >/dev/null 2>&1; }
add_backports() {
  echo "deb http://deb.debian.org/debian bookworm-backports main" > /etc/apt/sources.list.d/backports.list
  apt-get update
}
register_qemu() {
  local qemu=$1
  if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
    mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
  fi
  if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then echo -1 > /proc/sys/fs/binfmt_misc/qemu-i386; fi
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
    > /proc/sys/fs/binfmt_misc/register
}
if ! runs_32bit; then
  qemu=/usr/bin/qemu-i386
  if ! "$qemu" --version 2>/dev/null | grep -qE 'version ([89]|[1-9][0-9])\.'; then
    if ! apt-cache policy 2>/dev/null | grep -q bookworm-backports; then
      step "adding bookworm-backports (for qemu 8)" add_backports
    fi
    step "installing qemu's user-mode emulator (this machine runs no 32-bit programs)" \
      apt_install -t bookworm-backports qemu-user-static
  fi
  step "handing 32-bit programs to $qemu" register_qemu "$qemu"
  runs_32bit || { log "32-bit programs still do not run; Wine cannot work here"; exit 1; }
fi
log "everything is in place (log: $log_file)"
