#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks on the linked binaries: which bcm2835 functions the programs export
# and the library leaves undefined, which classes the library exports, the
# program's run-time search path, that
# a libdacdrive planted in the working folder is never loaded, that the
# build's bin/ holds the product's programs only, and, for ARM, that the
# code asks for no more than the board's core has.
#
#   check-binaries.sh exports  READELF PROGRAM
#   check-binaries.sh library  READELF LIBRARY
#   check-binaries.sh classes  READELF CXXFILT LIBRARY "CLASS..."
#   check-binaries.sh runpath  READELF PROGRAM
#   check-binaries.sh planted  PROGRAM LIBRARY PLANTED_LIBRARY BINDIR LIBDIR
#   check-binaries.sh cpu      READELF "CPU_ARCH..." "FP_ARCH..." BINARY
#   check-binaries.sh machine  READELF MACHINE BINARY
#   check-binaries.sh bindir   BINDIR "PROGRAM..."
#
# BINDIR and LIBDIR are the build's layout (relative, e.g. bin and lib),
# which the program's RUNPATH relies on. CPU_ARCH and FP_ARCH are the values
# of Tag_CPU_arch and Tag_FP_arch (readelf -A) the core runs, "none" for a
# binary without floating-point instructions. MACHINE is what readelf -h
# names in its Machine line (ARM, AArch64). PROGRAM... are the product's
# programs, the only entries BINDIR may hold.
set -euo pipefail

BCM2835_FUNCTIONS="bcm2835_close
bcm2835_init
bcm2835_spi_begin
bcm2835_spi_chipSelect
bcm2835_spi_end
bcm2835_spi_setChipSelectPolarity
bcm2835_spi_setDataMode
bcm2835_spi_transfernb"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Prints "TYPE BIND NDX NAME" for each dynamic symbol, without versions.
dynsyms() {
    "$1" --dyn-syms -W "$2" | awk '$1 ~ /^[0-9]+:$/ && NF >= 8 {
        name = $8; sub(/@.*/, "", name); print $4, $5, $7, name }'
}

check_exports() {
    local readelf=$1 program=$2 exported
    # Data objects (copy relocations such as stderr or optarg) do not count.
    exported=$(dynsyms "$readelf" "$program" |
        awk '$1 == "FUNC" && ($2 == "GLOBAL" || $2 == "WEAK") && $3 != "UND" { print $4 }' |
        LC_ALL=C sort)
    [ "$exported" = "$BCM2835_FUNCTIONS" ] ||
        fail "$program exports these functions:"$'\n'"$exported"$'\n'"expected:"$'\n'"$BCM2835_FUNCTIONS"
}

check_library() {
    local readelf=$1 library=$2 undefined fn needed
    undefined=$(dynsyms "$readelf" "$library" | awk '$3 == "UND" { print $4 }')
    for fn in $BCM2835_FUNCTIONS; do
        grep -qx "$fn" <<<"$undefined" || fail "$library does not reference $fn as undefined"
    done
    # ...and no other function of the bcm2835 library.
    for fn in $(grep '^bcm2835_' <<<"$undefined" || true); do
        grep -qw "$fn" <<<"$BCM2835_FUNCTIONS" || fail "$library references $fn, not one of the eight"
    done
    if dynsyms "$readelf" "$library" | awk '$3 != "UND" { print $4 }' | grep -q '^bcm2835_'; then
        fail "$library defines bcm2835 functions of its own"
    fi
    needed=$("$readelf" -d -W "$library" | awk '/\(NEEDED\)/ { print $NF }')
    if grep -qi bcm2835 <<<"$needed"; then
        fail "$library needs a bcm2835 library: $needed"
    fi
}

# The library exports the public classes, each with its type information
# and virtual table, and nothing else.
check_classes() {
    local readelf=$1 cxxfilt=$2 library=$3 classes=$4 defined class pattern stray
    defined=$(dynsyms "$readelf" "$library" | awk '$3 != "UND" && $2 != "LOCAL" { print $4 }' | "$cxxfilt")
    pattern=""
    for class in $classes; do
        for what in "typeinfo for $class" "typeinfo name for $class" "vtable for $class"; do
            grep -qxF "$what" <<<"$defined" || fail "$library does not export $what"
        done
        pattern+="${pattern:+|}^$class::|^(typeinfo|typeinfo name|vtable) for $class\$"
    done
    stray=$(grep -Ev "$pattern" <<<"$defined" || true)
    [ -z "$stray" ] || fail "$library exports more than its classes:"$'\n'"$stray"
}

check_runpath() {
    local readelf=$1 program=$2 dynamic runpath entry
    dynamic=$("$readelf" -d -W "$program")
    if grep -q '(RPATH)' <<<"$dynamic"; then
        fail "$program has a DT_RPATH entry"
    fi
    runpath=$(sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p' <<<"$dynamic")
    [ -n "$runpath" ] || fail "$program has no DT_RUNPATH"
    # The loader reads an empty entry as the current folder.
    case ":$runpath:" in
        *::*) fail "$program RUNPATH has an empty entry: '$runpath'" ;;
    esac
    local IFS=:
    for entry in $runpath; do
        case $entry in
            '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
            *) fail "$program RUNPATH entry '$entry' is not relative to \$ORIGIN" ;;
        esac
    done
}

check_planted() {
    local program=$1 library=$2 planted=$3 bindir=$4 libdir=$5 name out status
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
    name=$(basename "$program")
    mkdir -p "$tmp/$bindir" "$tmp/$libdir" "$tmp/work/cwd/lib" "$tmp/work/lib"
    cp "$program" "$tmp/$bindir/$name"
    cp -L "$library" "$tmp/$libdir/libdacdrive.so.1"
    # The planted copy lies wherever a search path relative to the working
    # folder would look: the folder itself, ./lib and ../lib.
    for dir in "$tmp/work/cwd" "$tmp/work/cwd/lib" "$tmp/work/lib"; do
        cp -L "$planted" "$dir/libdacdrive.so.1"
    done

    cd "$tmp/work/cwd"
    status=0
    out=$(LD_DEBUG=libs "$tmp/$bindir/$name" --help 2>"$tmp/debug") || status=$?
    [ "$status" -eq 1 ] || fail "--help ended with status $status"$'\n'"$(cat "$tmp/debug")"
    grep -q 'planted libdacdrive' <<<"$out" && fail "the planted library was loaded"
    grep -qF "usage : $tmp/$bindir/$name  [-s|--simulator]" <<<"$out" ||
        fail "no usage text:"$'\n'"$out"
    # The loader names it through the RUNPATH, $ORIGIN expanded or not.
    [ "$(realpath "$(sed -n 's/.*calling init: \(.*libdacdrive\.so\.1\)$/\1/p' "$tmp/debug")")" \
        = "$tmp/$libdir/libdacdrive.so.1" ] ||
        fail "libdacdrive.so.1 was not loaded from $tmp/$libdir:"$'\n'"$(cat "$tmp/debug")"
    if grep "trying file=" "$tmp/debug" | grep -q "$tmp/work"; then
        fail "the loader looked for libraries in the working folder:"$'\n'"$(cat "$tmp/debug")"
    fi

    # Control: when the loader is told to look here, the planted copy shows.
    # A program that binds data of the library at load time (the sanitized
    # build's type checks do) stops at the first symbol the copy lacks,
    # before its constructor runs: the loader's own trace then shows that it
    # took the copy.
    status=0
    out=$(LD_DEBUG=libs LD_LIBRARY_PATH=. "$tmp/$bindir/$name" --help 2>"$tmp/control") || status=$?
    if ! grep -q 'planted libdacdrive' <<<"$out"; then
        grep -q 'trying file=\./libdacdrive\.so\.1$' "$tmp/control" &&
            grep -q 'undefined symbol' "$tmp/control" ||
            fail "control run did not load the planted library (status $status): $out$(cat "$tmp/control")"
    fi
}

# Value of one ARM build attribute (readelf -A), "none" when absent.
arm_attribute() { # ATTRIBUTES TAG
    local value
    value=$(sed -n "s/^ *$2: //p" <<<"$1")
    echo "${value:-none}"
}

check_cpu() {
    local readelf=$1 cpus=$2 fps=$3 binary=$4 attributes cpu fp simd
    attributes=$("$readelf" -A "$binary")
    grep -q '^File Attributes' <<<"$attributes" || fail "$binary has no ARM attributes"
    cpu=$(arm_attribute "$attributes" Tag_CPU_arch)
    fp=$(arm_attribute "$attributes" Tag_FP_arch)
    simd=$(arm_attribute "$attributes" Tag_Advanced_SIMD_arch)
    grep -qxF -- "$cpu" <(tr ' ' '\n' <<<"$cpus") ||
        fail "$binary: Tag_CPU_arch $cpu, not one of: $cpus"$'\n'"$attributes"
    grep -qxF -- "$fp" <(tr ' ' '\n' <<<"$fps") ||
        fail "$binary: Tag_FP_arch $fp, not one of: $fps"$'\n'"$attributes"
    [ "$simd" = none ] || fail "$binary needs Advanced SIMD (NEON): $simd"$'\n'"$attributes"
}

check_machine() {
    local readelf=$1 machine=$2 binary=$3 found
    found=$("$readelf" -h "$binary" | sed -n 's/^ *Machine: *//p')
    [ "$found" = "$machine" ] || fail "$binary is built for '$found', not $machine"
}

check_bindir() {
    local dir=$1 expected got
    expected=$(tr ' ' '\n' <<<"$2" | sed '/^$/d' | sort)
    got=$(ls -A "$dir" | sort)
    [ "$got" = "$expected" ] ||
        fail "$dir holds other entries than the product's programs:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
}

case ${1:-} in
    exports) check_exports "$2" "$3" ;;
    library) check_library "$2" "$3" ;;
    classes) check_classes "$2" "$3" "$4" "$5" ;;
    runpath) check_runpath "$2" "$3" ;;
    planted) check_planted "$2" "$3" "$4" "$5" "$6" ;;
    cpu) check_cpu "$2" "$3" "$4" "$5" ;;
    machine) check_machine "$2" "$3" "$4" ;;
    bindir) check_bindir "$2" "$3" ;;
    *) fail "unknown check '${1:-}'" ;;
esac
