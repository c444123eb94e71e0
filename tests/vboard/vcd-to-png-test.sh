#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/vcd-to-png.py on the wire of two voltset runs on the virtual
# board: the bytes it decodes are those vboard logged, the picture has the
# size asked for, its title names the file (and the mode and clock a
# comment gives), and a missing argument gives the usage, not a traceback.
#   vcd-to-png-test.sh SCRIPT VBOARD VOLTSET
set -uo pipefail
script=$1 vboard=$2 voltset=$3

if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
    echo "vcd-to-png: python3-matplotlib is not installed (scripts/install-deps.sh test installs it)"
    exit 77
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Two runs on one converter: the second's MISO carries the first's frame.
for args in "-c 3 -n 0 -d 0x8000" "-c 2 -n 15 -d 0x1234"; do
    # shellcheck disable=SC2086
    "$vboard" --state "$work/dac.json" --vcd "$work/wire.vcd" "$voltset" $args >/dev/null 2>>"$work/log" ||
        { cat "$work/log" >&2; exit 1; }
done
logged=$(sed -n 's/^vboard: \(CE0 MOSI [0-9a-f ]* MISO [0-9a-f][0-9a-f] [0-9a-f][0-9a-f] [0-9a-f][0-9a-f]\) .*/\1/p' "$work/log")
decoded=$("$script" --bytes "$work/wire.vcd" | sed 's/^[0-9.]* ms //')
[[ $(wc -l <<<"$logged") -eq 2 ]] || fail "vboard logged [$logged]"
[[ $decoded == "$logged" ]] || fail "decoded [$decoded], vboard logged [$logged]"

# PNG size from its header: width and height, 4 bytes each, big-endian.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }
sizes=(
    "|1200x360"
    "--width 800 --height 300|800x300"
    "--width 2000|2000x360"
)
for row in "${sizes[@]}"; do
    options=${row%|*} want=${row#*|}
    rm -f "$work/wire.png"
    # shellcheck disable=SC2086
    "$script" $options "$work/wire.vcd" "$work/wire.png" 2>"$work/err" || fail "[$options]: $(cat "$work/err")"
    [[ $(head -c 8 "$work/wire.png" | od -An -tx1 | tr -d ' ') == 89504e470d0a1a0a ]] || fail "[$options]: not a PNG"
    got=$(png_size "$work/wire.png")
    [[ $got == "$want" ]] || fail "[$options]: size $got, expected $want"
done

# The title: the file's name, with the mode and clock where a comment of
# the VCD states them.
titles=(
    "|wire.vcd"
    "\$comment mode 0, 3.8147 kHz \$end|wire.vcd (SPI mode 0, clock 3.8147 kHz)"
    "\$comment clock 1 MHz \$end|wire.vcd (clock 1 MHz)"
)
mkdir "$work/titled"
for row in "${titles[@]}"; do
    comment=${row%%|*} want=${row#*|}
    { printf '%s\n' "$comment"; cat "$work/wire.vcd"; } >"$work/titled/wire.vcd"
    got=$(/usr/bin/python3 - "$script" "$work/titled/wire.vcd" <<'PY'
import importlib.machinery, sys
m = importlib.machinery.SourceFileLoader("vcd_to_png", sys.argv[1]).load_module()
print(m.title(sys.argv[2], m.read_vcd(sys.argv[2])))
PY
)
    [[ $got == "$want" ]] || fail "title [$got], expected [$want]"
done

# Usage errors: status 2, the usage line, no traceback.
for args in "" "$work/wire.vcd" "--width 10 $work/wire.vcd $work/x.png"; do
    # shellcheck disable=SC2086
    "$script" $args >/dev/null 2>"$work/err"
    status=$?
    [[ $status -eq 2 ]] || fail "[$args]: status $status, expected 2"
    grep -q '^usage: vcd-to-png.py' "$work/err" || fail "[$args]: no usage: $(cat "$work/err")"
    ! grep -q Traceback "$work/err" || fail "[$args]: $(cat "$work/err")"
done
# A file that is not a VCD: one line naming it, status 1.
"$script" "$work/log" "$work/x.png" 2>"$work/err"
status=$?
[[ $status -eq 1 && $(cat "$work/err") == "vcd-to-png.py: $work/log: no SPI signal"* ]] ||
    fail "not a VCD: status $status, [$(cat "$work/err")]"
[[ $failures -eq 0 ]]
