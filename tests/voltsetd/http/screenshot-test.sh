#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/panel-screenshot.py as the docs use it, into the build tree: the
# picture is a PNG of the size the script draws, so docs/front-panel.png
# can always be made again by the same command.
#   screenshot-test.sh SCRIPT VOLTSETD SIMDAC WITH_SIMDAC OUTPUT.png
set -uo pipefail
script=$1 voltsetd=$2 simdac=$3 with_simdac=$4 output=$5

if [[ ${DACTEST_ISOLATED:-} != 1 ]]; then
    echo "panel screenshot: no private PID namespace here; a simulator would be visible machine-wide"
    exit 77
fi
rm -f "$output"
# A bounded file: the picture is some tens of kilobytes.
(ulimit -f 20480; bash "$with_simdac" "$simdac" /usr/bin/python3 "$script" "$voltsetd" "$output")
status=$?
[[ $status -eq 77 ]] && exit 77 # the script said which package is missing
[[ $status -eq 0 ]] || { echo "FAIL: the script ended with status $status" >&2; exit 1; }

# PNG signature, then the size from the header: width and height, 4 bytes each, big-endian.
signature=$(od -An -tx1 -N8 "$output" | tr -d ' \n')
[[ $signature == 89504e470d0a1a0a ]] || { echo "FAIL: $output is not a PNG" >&2; exit 1; }
size=$(od -An -tu1 -j16 -N8 "$output" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
[[ $size == 1280x560 ]] || { echo "FAIL: the picture is $size, not 1280x560" >&2; exit 1; }
echo "panel screenshot: $output, $size"
