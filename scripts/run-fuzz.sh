#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the fuzz target for a bounded time. New inputs go to a working corpus
# in the build tree; the seed folders (the repository's and those written
# from the shared tables of cases) are only read.
# Usage: run-fuzz.sh FUZZER WORK_CORPUS SECONDS SEED_DIR...
set -euo pipefail
fuzzer=$1 work=$2 seconds=$3
shift 3
# Inputs that fail are kept beside the working corpus.
artifacts="$work-failures/"
mkdir -p "$work" "$artifacts"
exec "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
     -artifact_prefix="$artifacts" "$work" "$@"
