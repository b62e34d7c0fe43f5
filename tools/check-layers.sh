#!/usr/bin/env bash
# The layers, bottom to top: base <- platform <- comm <- kit <- text <- door. A program's source
# includes only headers of its own layer and the layers below it; test helpers (testing/ folders)
# are included only by tests, other test helpers, benchmarks, test probes and fuzz targets.
# Prints every include that breaks the rule and fails when there is one.
set -u
cd "$(dirname "$0")/.."
rank() {
  case "$1" in
    base) echo 0 ;; platform) echo 1 ;; comm) echo 2 ;; kit) echo 3 ;; text) echo 4 ;;
    door) echo 5 ;; *) echo -1 ;;
  esac
}
bad=0
while IFS=: read -r file _ line; do
  inc=$(printf '%s' "$line" | sed -E 's/.*#\s*include\s+"([^"]+)".*/\1/')
  me=$(rank "${file%%/*}")
  them=$(rank "${inc%%/*}")
  if [ "$me" -ge 0 ] && [ "$them" -gt "$me" ]; then
    echo "$file includes $inc: a lower layer may not use a higher one"
    bad=1
  fi
  case "$inc" in
    */testing/*)
      case "$file" in
        *_test.cpp | */testing/* | bench/* | tests/* | fuzz/*) ;;
        *) echo "$file includes $inc: test helpers are for tests only"; bad=1 ;;
      esac
      ;;
  esac
done < <(git grep -n -E '^\s*#\s*include\s+"[^"]+/' -- '*.h' '*.cpp')
# Within the platform, a room uses only the rooms below it (the machine at platform/ uses all).
prank() {
  case "$1" in
    core) echo 0 ;; dos) echo 1 ;; console) echo 1 ;; view) echo 2 ;; bios) echo 2 ;; host) echo 3 ;; line) echo 1 ;;
    hw) echo 4 ;; fossil) echo 4 ;; testing) echo 9 ;; *) echo 10 ;;
  esac
}
while IFS=: read -r file _ line; do
  inc=$(printf '%s' "$line" | sed -E 's/.*"platform\/([^/"]+)\/.*/\1/')
  room=$(printf '%s' "$file" | sed -E 's/^platform\/([^/]+)\/.*/\1/')
  case "$file" in *_test.cpp) continue ;; esac
  [ "$room" = "$file" ] && continue
  [ "$room" = "$inc" ] && continue
  if [ "$(prank "$inc")" -ge "$(prank "$room")" ]; then
    echo "$file includes platform/$inc: a room of the platform uses only the rooms below it"
    bad=1
  fi
done < <(git grep -n -E '^\s*#\s*include\s+"platform/[^/"]+/' -- 'platform/*.h' 'platform/*.cpp')
# Within the kit, core is below term and both are below the kit's owner (kit/kit.h); a component
# below reaches one above only through the interfaces it is given.
while IFS=: read -r file _ line; do
  case "$file" in *_test.cpp) continue ;; esac
  inc=$(printf '%s' "$line" | sed -E 's/.*#\s*include\s+"([^"]+)".*/\1/')
  case "$file:$inc" in
    kit/core/*:kit/term/* | kit/core/*:kit/kit.h | kit/term/*:kit/kit.h)
      echo "$file includes $inc: kit/core is below kit/term, and both below kit/kit.h"
      bad=1
      ;;
  esac
done < <(git grep -n -E '^\s*#\s*include\s+"kit/' -- 'kit/core/*' 'kit/term/*')
# The tools above the layers (tools/, web/) use the platform for everything of the host: no
# system header of the host's own, and from the layers only base/ and platform/ (web/ its own).
while IFS=: read -r file _ line; do
  case "$file" in *_test.cpp) continue ;; esac
  inc=$(printf '%s' "$line" | sed -E 's/.*#\s*include\s+[<"]([^">]+)[">].*/\1/')
  case "$inc" in
    unistd.h | fcntl.h | poll.h | dirent.h | signal.h | termios.h | sys/* | netinet/* | arpa/*)
      echo "$file includes <$inc>: a tool reaches the host through the platform"
      bad=1
      ;;
    comm/* | kit/* | text/* | door/*)
      case "$file" in web/*)
        echo "$file includes $inc: joindoor-web uses only base/ and platform/"
        bad=1
        ;;
      esac
      ;;
  esac
done < <(git grep -n -E '^\s*#\s*include\s+[<"]' -- 'tools/*.cpp' 'tools/*.h' 'web/*.cpp' 'web/*.h')
# No build rule picks a folder's files by name.
if git grep -n -E 'FILTER .*EXCLUDE' -- '*CMakeLists.txt' | grep -v '_test\\\\.cpp\$|/main\\\\.cpp\$' ; then
  echo "a build rule excludes files by name"
  bad=1
fi
exit $bad
