#!/bin/sh
# Installs the Debian packages the build and the tests need, when any is missing. As root it runs
# apt-get itself; as another user it prints the line to run.
PACKAGES="cmake g++ ninja-build pkg-config libgtest-dev libbenchmark-dev libncurses-dev \
libtelnet-dev tmux python3 python3-pyte inetutils-telnet \
clang libclang-rt-dev valgrind libwebsockets-dev chromium chromium-driver mandoc"
missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "joindoor needs these Debian packages:$missing" >&2
  echo "run: sudo apt-get install$missing" >&2
  exit 1
fi
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq && apt-get install -y -qq $missing
