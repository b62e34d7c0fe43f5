#!/bin/sh
# Checks a built package with lintian as CI does: every tag down to the pedantic and the
# informational ones is shown, and the check fails on an error and on the tags a package of
# this project must never have (its build's hardening, duplicated files, empty directories,
# a manual page without its program). Tags the package raises on purpose are overridden, with
# the reason, in debian/joindoor.lintian-overrides.
#
#   tools/lint-package.sh PACKAGE.deb
set -u
if [ $# -ne 1 ]; then
  echo "usage: tools/lint-package.sh PACKAGE.deb" >&2
  exit 2
fi
out=$(lintian --pedantic -I --fail-on error "$1" 2>&1)
status=$?
[ -n "$out" ] && printf '%s\n' "$out"
banned=$(printf '%s\n' "$out" | grep -E '^[EWIPX]: [^ ]+: (hardening-no-[a-z-]+|duplicate-files|[a-z-]*empty-directory[a-z-]*|spare-manual-page)( |$)')
if [ -n "$banned" ]; then
  echo "lint-package.sh: the package has tags it must not have:" >&2
  printf '%s\n' "$banned" >&2
  exit 1
fi
if [ $status -ne 0 ]; then
  echo "lint-package.sh: lintian found errors in $1" >&2
  exit 1
fi
exit 0
