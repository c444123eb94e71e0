#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Debian's package checker on the package that the install test built
# (install-test.sh --keep-package DIR), for this build's architecture:
# no error, and no warning that packaging/deb/lintian-overrides does not
# list with its reason. The copyright file must also quote the statically
# linked bcm2835 library's copyright lines, as its own package states them
# for the library's files (not for its examples or its packaging).
#
#   lintian-test.sh PACKAGE-DIR [BCM2835-COPYRIGHT-FILE]
set -uo pipefail
dir=$1 bcm_copyright=${2:-}
command -v lintian >/dev/null || { echo "lintian is not installed (scripts/install-deps.sh test)"; exit 77; }
debs=("$dir"/voltset_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "FAIL: expected one package in $dir, got ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
status=0

# lintian's own line about running as root is no finding. It exits
# non-zero on an error tag, and also when it could not check the package
# at all (an unreadable archive prints no tag): either fails the test.
out=$(lintian --info "$deb" 2>&1)
lintian_status=$?
out=$(grep -v '^running with root privileges' <<<"$out")
echo "$out"
if [[ $lintian_status -ne 0 ]]; then
    echo "FAIL: lintian exits with status $lintian_status on ${deb##*/}" >&2
    status=1
fi
if grep -Eq '^[EW]: ' <<<"$out"; then
    echo "FAIL: lintian reports errors or warnings on ${deb##*/}" >&2
    status=1
fi

if [[ -n $bcm_copyright && -f $bcm_copyright ]]; then
    ours=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/voltset/copyright)
    # Each Copyright line of the library's file, after "in" when its
    # paragraph covers the library itself (Files: * or src/), "out" when it
    # covers only what is not linked in (the examples, debian/).
    holders=$(awk -v RS= '{
            n = split($0, lines, "\n"); field = ""; where = "out"; count = 0
            for (i = 1; i <= n; i++) {
                line = lines[i]
                if (line ~ /^[^ ]/) { field = line; sub(/:.*/, "", field); sub(/^[^:]*: */, "", line) }
                sub(/^ +/, "", line)
                if (field == "Files" && (line == "*" || line ~ /^src\//)) where = "in"
                if (field == "Copyright") found[++count] = line
            }
            for (i = 1; i <= count; i++) print where, found[i]
        }' "$bcm_copyright")
    grep -q '^in ' <<<"$holders" || { echo "FAIL: no Copyright line of the library in $bcm_copyright" >&2; status=1; }
    while read -r where holder; do
        if [[ $where == in ]] && ! grep -qF -- "$holder" <<<"$ours"; then
            echo "FAIL: the copyright file lacks the bcm2835 library's \"$holder\"" >&2
            status=1
        elif [[ $where == out ]] && grep -qF -- "$holder" <<<"$ours"; then
            echo "FAIL: the copyright file names \"$holder\", whose files are not in the library" >&2
            status=1
        fi
    done <<<"$holders"
fi
[[ $status -ne 0 ]] || echo "lintian-test: ${deb##*/} passes"
exit $status
