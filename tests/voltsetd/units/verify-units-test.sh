#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# systemd-analyze verify on packaging/voltsetd.service and voltsetd.socket,
# copied to a fresh folder with ExecStart= pointing at a copy of the built
# voltsetd (verify wants the program to exist and be executable), and with
# the manual page of this tree on MANPATH, so that Documentation=man:voltsetd(1)
# is looked up too. verify reports some faults (a bad DeviceAllow= right,
# an unknown directive) on standard error and still exits 0: any message fails.
#   verify-units-test.sh SOURCE-DIR VOLTSETD
set -uo pipefail
source_dir=$1 voltsetd=$2

analyze=$(command -v systemd-analyze) || {
    echo "voltsetd units: systemd-analyze is not installed (scripts/install-deps.sh test installs it)"
    exit 77
}
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/bin" "$work/man/man1" || exit 1
cp "$voltsetd" "$work/bin/voltsetd" || exit 1
cp "$source_dir/man/en/voltsetd.1" "$work/man/man1/" || exit 1
for unit in voltsetd.service voltsetd.socket; do
    sed "s|^ExecStart=/usr/bin/voltsetd |ExecStart=$work/bin/voltsetd |" \
        "$source_dir/packaging/$unit" >"$work/$unit" || exit 1
done
grep -q "^ExecStart=$work/bin/voltsetd " "$work/voltsetd.service" ||
    fail "voltsetd.service: no ExecStart=/usr/bin/voltsetd line"

man_option=()
command -v man >/dev/null || {
    echo "voltsetd units: man is not installed, Documentation= not looked up"
    man_option=(--man=no)
}
cd "$work" || exit 1
messages=$(MANPATH=$work/man "$analyze" verify "${man_option[@]}" ./voltsetd.socket ./voltsetd.service 2>&1)
status=$?
[[ $status -eq 0 ]] || fail "systemd-analyze verify: status $status"
[[ -z $messages ]] || fail "systemd-analyze verify:"$'\n'"$messages"

# A fault that verify must catch here, so that a silent pass means something.
sed 's|^DeviceAllow=.*|DeviceAllow=/dev/spidev0.0 rwz|' voltsetd.service >broken.service
messages=$(MANPATH=$work/man "$analyze" verify "${man_option[@]}" ./voltsetd.socket ./broken.service 2>&1)
[[ $messages == *"Invalid device rights"* ]] ||
    fail "a bad DeviceAllow= right went unreported: [$messages]"
[[ $failures -eq 0 ]]
