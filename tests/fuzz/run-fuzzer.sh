#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the libFuzzer target for a bounded number of inputs, starting from
# the saved inputs, which it only reads: what it finds goes to WORK.
#   run-fuzzer.sh FUZZER SAVED_INPUTS WORK RUNS SECONDS [MAX_LEN]
# FUZZ_SEED chooses the seed (default fixed, so that a run can be repeated;
# libFuzzer prints it as "INFO: Seed:"). A failing input is written to
# WORK/artifacts/ and named in the output; replay it with
#   FUZZER WORK/artifacts/crash-...
# and keep it in SAVED_INPUTS once the fault is fixed.
set -eu
fuzzer=$1 saved=$2 work=$3 runs=$4 seconds=$5 max_len=${6:-256}

rm -rf "$work"
mkdir -p "$work/found" "$work/artifacts"
exec "$fuzzer" -seed="${FUZZ_SEED:-20261222}" -runs="$runs" -max_total_time="$seconds" \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$work/found" "$saved"
