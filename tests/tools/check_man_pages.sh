#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the manual pages: each renders without a single warning from groff (and from man,
# where it is installed), and relaymate(1) names every environment variable of --help.
# Usage: check_man_pages.sh MAN_DIR RELAYMATE_BINARY
set -euo pipefail
man_dir="$1" relaymate="$2"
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
# The environment section of --help: its variables, RELAYMATE_COMn standing for the four.
mapfile -t variables < <("$relaymate" --help | sed -n '/^Environment:/,/^$/p' |
  grep -oE '^  [A-Z][A-Z_]+[a-z]?' | sed 's/^ *//')
[ ${#variables[@]} -ge 5 ] || { echo "--help names too few environment variables" >&2; exit 1; }
for variable in "${variables[@]}"; do
  name="${variable%n}"
  if ! grep -q -- "${name}" "$man_dir/relaymate.1"; then
    echo "relaymate(1) does not name $variable" >&2
    status=1
  fi
done
exit "$status"
