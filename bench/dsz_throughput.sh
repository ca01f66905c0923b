#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dsz against plain lrzsz: throughput and processor time of 50 MiB each way in Zmodem and
# Ymodem, and the start and end of a small transfer taken from the line; see
# bench/dsz_throughput.py for what each figure measures.
#
# Usage: bench/dsz_throughput.sh [build-dir] [--rounds 3] [--mib 50] [--only big|small]
#                               [--against other-build-dir]
set -euo pipefail
exec python3 "$(dirname "$0")/dsz_throughput.py" "$@"
