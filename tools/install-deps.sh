#!/bin/sh
# Installs the Debian packages a part of the work needs, when any is missing:
#
#   tools/install-deps.sh [--require] GROUP...
#
#   build    the programs: cmake, g++, ninja, pkg-config, ncurses, libtelnet, libwebsockets
#   test     the tests, benchmarks and fuzz targets: GoogleTest, Google Benchmark, tmux, pyte,
#            the inetutils telnet client, clang, valgrind, Chromium with its WebDriver, mandoc,
#            systemd's socket activator, xterm under Xvfb with xdotool and a code page 437
#            font
#   package  the Debian package: debhelper, dpkg-dev, fakeroot, lintian
#
# As root it runs apt-get itself; as another user it prints the line to run. Missing packages of
# the build group, or of any group with --require, fail; the others only say what to install (so
# `make` builds the programs without the test libraries). No group: build and test.
require=0
if [ "${1:-}" = --require ]; then
  require=1
  shift
fi
[ $# -eq 0 ] && set -- build test
missing=""
needed=""
for group in "$@"; do
  case $group in
    build) packages="cmake g++ ninja-build pkg-config libncurses-dev libtelnet-dev \
libwebsockets-dev python3" ;;
    test) packages="libgtest-dev libbenchmark-dev tmux python3-pyte inetutils-telnet \
clang libclang-rt-dev valgrind chromium chromium-driver mandoc systemd xterm xvfb xdotool \
xfonts-terminus-dos" ;;
    package) packages="debhelper dpkg-dev fakeroot lintian" ;;
    *)
      echo "install-deps.sh: no group $group (build, test, package)" >&2
      exit 2
      ;;
  esac
  for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" && continue
    missing="$missing $p"
    if [ "$group" = build ] || [ $require -eq 1 ]; then needed="$needed $p"; fi
  done
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "joindoor needs these Debian packages:$missing" >&2
  echo "run: sudo apt-get install$missing" >&2
  [ -n "$needed" ] && exit 1
  exit 0
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq && apt-get install -y -qq $missing
