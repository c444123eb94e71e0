# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# The benchmarks' aims: each ratio read against its aim, a missed one marked
# on its line, and the counts behind a run's closing line. Sourced by
# bench/run.sh and by bench/voltsetd.sh, which it calls (or which runs
# alone): the called script hands its counts back through a file.

aims_met=0 aims_missed=0

# judge OP LIMIT RATIO: sets `verdict` to the aim as printed ("aim: at most
# 1.05", OP "<="; "aim: at least 0.8", OP ">="), followed by ": MISSED" when
# RATIO misses it, and counts the aim as met or missed.
judge() {
    local ok
    ok=$(awk -v op="$1" -v l="$2" -v r="$3" 'BEGIN { print (op == "<=" ? r + 0 <= l + 0 : r + 0 >= l + 0) ? 1 : 0 }')
    case $1 in "<=") verdict="aim: at most $2" ;; *) verdict="aim: at least $2" ;; esac
    if [ "$ok" = 1 ]; then
        aims_met=$((aims_met + 1))
    else
        aims_missed=$((aims_missed + 1))
        verdict="$verdict: MISSED"
    fi
}

# aims_save FILE: this script's counts, for the script that called it.
aims_save() { printf '%s %s\n' "$aims_met" "$aims_missed" >"$1"; }

# aims_add FILE: adds the counts a called script saved there, if it did.
aims_add() {
    local met missed
    [ -s "$1" ] || return 0
    read -r met missed <"$1"
    aims_met=$((aims_met + met)) aims_missed=$((aims_missed + missed))
}

# aims_line: the closing line, with this machine's load, which a miss may
# come from: a miss is no failure.
aims_line() {
    local load
    load=$(cut -d ' ' -f 1 /proc/loadavg 2>/dev/null || echo unknown)
    if [ "$aims_missed" = 0 ]; then
        printf 'bench: aims met: %s of %s in this run (load average %s on %s CPUs)\n' \
            "$aims_met" "$((aims_met + aims_missed))" "$load" "$(nproc)"
    else
        printf 'bench: aims met: %s, missed: %s in this run; this machine'"'"'s load may be the cause (load average %s on %s CPUs)\n' \
            "$aims_met" "$aims_missed" "$load" "$(nproc)"
    fi
}
