#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# bench/aims.sh: each ratio read against its aim, a missed one marked, the
# counts of a called script (bench/voltsetd.sh, figure 7) added to those of
# the caller, and the closing line counting them all.
#
#   aims-test.sh PATH/TO/bench/aims.sh
set -euo pipefail
aims=$1
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# shellcheck source-path=SCRIPTDIR source=../../bench/aims.sh
. "$aims"

# OP LIMIT RATIO | the verdict printed
while IFS='|' read -r op limit r want; do
    judge "$op" "$limit" "$r"
    [ "$verdict" = "$want" ] || fail "judge $op $limit $r: \"$verdict\", not \"$want\""
done <<'TABLE'
<=|1.05|1.05|aim: at most 1.05
<=|1.05|1.06|aim: at most 1.05: MISSED
>=|0.8|0.80|aim: at least 0.8
>=|0.8|0.79|aim: at least 0.8: MISSED
>=|300|462.10|aim: at least 300
<=|1.5|2.47|aim: at most 1.5: MISSED
TABLE
[ "$aims_met $aims_missed" = "3 3" ] || fail "counts $aims_met met, $aims_missed missed, not 3 and 3"

# A called script's counts reach the caller's closing line; a script that
# measured nothing (no namespace) saved none.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash -c '. "$1"; judge ">=" 0.8 0.94; judge "<=" 1.5 1.39; judge "<=" 1.5 1.6; aims_save "$2"' \
    sh "$aims" "$work/called"
aims_add "$work/called"
aims_add "$work/none"
line=$(aims_line)
case $line in
"bench: aims met: 5, missed: 4 in this run; this machine's load may be the cause (load average "*" on $(nproc) CPUs)") ;;
*) fail "closing line: $line" ;;
esac

# Every aim met: the line says so, with the load all the same.
line=$(bash -c '. "$1"; judge ">=" 0.8 1; aims_line' sh "$aims")
case $line in
"bench: aims met: 1 of 1 in this run (load average "*" on $(nproc) CPUs)") ;;
*) fail "closing line with no miss: $line" ;;
esac

[ "$failures" = 0 ] || exit 1
echo "aims: marked, counted across scripts, closing line"
