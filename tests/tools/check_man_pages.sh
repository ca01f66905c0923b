#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the manual pages: each renders without a single warning from groff (and from man,
# where it is installed), and relaymate(1) and dsz(1) name every environment variable of their
# program's --help.
# Usage: check_man_pages.sh MAN_DIR RELAYMATE_BINARY DSZ_BINARY
set -euo pipefail
man_dir="$1" relaymate="$2" dsz="$3"
status=0
for page in "$man_dir"/*.1; do
  warnings="$(groff -man -Tutf8 -z -wall "$page" 2>&1 >/dev/null)"
  if command -v man >/dev/null; then
    warnings+="$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
  fi
  if [ -n "$warnings" ]; then
    printf '%s:\n%s\n' "$page" "$warnings" >&2
    status=1
  fi
done
# The environment section of a program's --help against its page: its variables (at least
# the number given), RELAYMATE_COMn standing for the four.
check_environment() {
  local program="$1" page="$2" least="$3" variable name
  mapfile -t variables < <("$program" --help | sed -n '/^Environment:/,/^$/p' |
    grep -oE '^  [A-Z][A-Z_]+[a-z]?' | sed 's/^ *//')
  if [ ${#variables[@]} -lt "$least" ]; then
    echo "$program --help names too few environment variables" >&2
    status=1
  fi
  for variable in "${variables[@]}"; do
    name="${variable%n}"
    if ! grep -q -- "${name}" "$man_dir/$page"; then
      echo "$page does not name $variable" >&2
      status=1
    fi
  done
}
check_environment "$relaymate" relaymate.1 5
check_environment "$dsz" dsz.1 4
exit "$status"
