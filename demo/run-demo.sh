#!/bin/sh
# Runs the door on the demo BBS (build/demo) on node 1, the sysop's terminal as the local screen.
#
#   run-demo.sh          a caller at the sysop's keyboard (local mode): pick with the arrow keys
#   run-demo.sh telnet   a remote caller, who connects with: telnet 127.0.0.1 2323; the door
#                        runs headless, as under a BBS, and the sysop watches it with
#                        joindoor-view 1 from another terminal
#
# DOOR=uart or DOOR=fossil picks the program: joindoor_uart (the door driving the UART itself)
# or joindoor_fossil (through the FOSSIL driver). The default is joindoor_uart for a local caller
# and joindoor_fossil for a telnet caller.
#
# Every run starts from a fresh copy of the demo drop file, so the demo can be run again and
# again; afterwards NODE1/KVDOOR.1 holds the conference the caller chose. JOINDOOR_BUILD names
# another build directory (default: build in the source tree).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${JOINDOOR_BUILD:-$here/../build}
build=$(cd "$build" && pwd)
demo=$build/demo
caller=${1:-local}
case ${DOOR:-} in
  "") [ "$caller" = telnet ] && door=joindoor_fossil || door=joindoor_uart ;;
  uart | fossil) door=joindoor_$DOOR ;;
  *)
    echo "run-demo.sh: DOOR is uart or fossil, not $DOOR" >&2
    exit 2
    ;;
esac

if [ ! -f "$demo/CONFIG.1" ] || [ ! -x "$build/$door" ]; then
  echo "run-demo.sh: the demo BBS is not built yet; run make first" >&2
  exit 1
fi

cd "$demo"
export SYSTEM="$demo"
export JOINDOOR_CONSOLE=tty

case $caller in
  local)
    cp KVDOOR.1.local NODE1/KVDOOR.1
    # The FOSSIL driver answers only for a wired port, even for a caller at the keyboard (a
    # local call makes no link operation): COM1 is wired to nothing in particular.
    if [ "$door" = joindoor_fossil ] && [ -z "${JOINDOOR_COM1:-}" ]; then
      exec 9<>/dev/null
      export JOINDOOR_COM1=fd:9
    fi
    "$build/$door" 1 || status=$?
    ;;
  telnet)
    cp KVDOOR.1.remote NODE1/KVDOOR.1
    # Headless, as a BBS starts a door from its service: the local screen is published for
    # joindoor-view, in the user's runtime directory unless JOINDOOR_VIEW_DIR names another.
    echo "Waiting for the caller on 127.0.0.1 port 2323: connect with  telnet 127.0.0.1 2323"
    echo "Watch the door's local screen from another terminal (Ctrl-] detaches) with"
    if [ -n "${JOINDOOR_VIEW_DIR:-}" ]; then
      echo "  JOINDOOR_VIEW_DIR=$JOINDOOR_VIEW_DIR $build/joindoor-view 1"
      echo "or in a browser: run  JOINDOOR_VIEW_DIR=$JOINDOOR_VIEW_DIR $build/joindoor-web  and open the address it prints"
    else
      echo "  SYSTEM=$demo $build/joindoor-view 1"
      echo "or in a browser: run  SYSTEM=$demo $build/joindoor-web  and open the address it prints"
    fi
    # A telnet client of today runs in a UTF-8 terminal: the line turns the door's code page 437
    # into Unicode for it. DEMO_LINE names another wiring (a BBS terminal program wants the
    # code page itself: listen:127.0.0.1:2323,telnet).
    JOINDOOR_CONSOLE=none \
      JOINDOOR_COM1=${DEMO_LINE:-listen:127.0.0.1:2323,telnet,utf8} "$build/$door" 1 ||
      status=$?
    ;;
  *)
    echo "usage: run-demo.sh [local|telnet]" >&2
    exit 2
    ;;
esac

echo
echo "The door ended with exit code ${status:-0}. The drop file now says:"
"$build/kvrec" dump --type door NODE1/KVDOOR.1 | grep -E '^(ConfNumber|ConfName|ConfPath|TimeLeft)='
