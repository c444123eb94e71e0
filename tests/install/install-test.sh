#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the project the Debian way and checks the result, in one go:
#
#   1. configure the source tree in a fresh temporary folder, first with
#      the default prefix, then with -DCMAKE_INSTALL_PREFIX=/usr; build,
#      install with DESTDIR;
#   2. check the installed files, the links of the library, the RUNPATH and
#      the exported bcm2835 functions of voltset and voltseq;
#   3. run the installed programs as an ordinary user (uid 65534 when run
#      as root), from another folder, without LD_LIBRARY_PATH; the installed
#      voltset -s and voltseq -s drive the installed simdac;
#   4. build the example against the installed CMake package, and once more
#      with the pkg-config files, and run both against a simulator;
#   5. build the Debian package with CPack, check its fields and contents,
#      unpack it with dpkg -x and run it.
#
#   install-test.sh --source DIR --cmake CMAKE --cpack CPACK --cxx CXX
#                   --version X.Y.Z [--cross] [--emulator "CMD ARGS"] [--link-dir DIR]
#                   [--keep-package DIR] [-- CONFIGURE-ARGS...]
#
# Runs best as init of a private PID namespace (tests/fixtures/isolated-run):
# the simulators it starts are then the only ones `pidof simdac` sees. Where
# there is none (DACTEST_ISOLATED unset), the checks that need a simulator
# are left out and the test reports itself skipped. Under an emulator the
# programs run through it, and the simulator checks are left out too:
# `pidof simdac` cannot see an emulated simdac by its name. --cross (a
# cross build) leaves out the checks against the host's architecture.
# --keep-package: where the Debian package is copied for the lintian test.
# --link-dir: a folder the link with the pkg-config flags searches too, for
# a bcm2835 library that is not where the compiler looks.
set -euo pipefail
unset LD_LIBRARY_PATH
umask 022

source_dir='' cmake=cmake cpack=cpack cxx=c++ version='' emulator=() cross=0 link_dirs=() keep_package=
while [[ $# -gt 0 ]]; do
    case $1 in
    --source) source_dir=$2; shift 2 ;;
    --cmake) cmake=$2; shift 2 ;;
    --cpack) cpack=$2; shift 2 ;;
    --cxx) cxx=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --emulator) read -r -a emulator <<<"$2"; shift 2 ;;
    --cross) cross=1; shift ;;
    --link-dir) link_dirs+=("-L$2"); shift 2 ;;
    --keep-package) keep_package=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "install-test: unknown argument $1" >&2; exit 2 ;;
    esac
done
configure_args=("$@")
here=$(cd "$(dirname "$0")" && pwd)

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
expect_eq() { # what expected actual
    [[ $2 == "$3" ]] || fail "$1: expected [$2], got [$3]"
}
expect_has() { # what needle haystack
    [[ $3 == *"$2"* ]] || fail "$1: [$2] not found in:"$'\n'"$3"
}

simulator=1
if [[ ${DACTEST_ISOLATED:-} != 1 ]]; then
    simulator=0
    echo "install-test: no private PID namespace; simulator checks left out"
fi
if [[ ${#emulator[@]} -gt 0 ]]; then
    simulator=0
    echo "install-test: programs run under ${emulator[*]}; simulator checks left out"
fi

# Ordinary user: ourselves, or nobody when we are root.
if [[ $(id -u) -eq 0 ]]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups -- env TMPDIR=/tmp HOME=/)
    tmp_parent=/tmp
else
    as_user=()
    tmp_parent=${TMPDIR:-/tmp}
fi

# Everything lives in one fresh folder that the ordinary user can read.
work=$(mktemp -d "$tmp_parent/voltset-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
mkdir "$work/tools" "$work/elsewhere"
# Where the virtual board keeps its state files, writable by the user.
mkdir -m 777 "$work/board"
install -m 755 "$here/with-simdac.sh" "$work/tools/with-simdac"
# A decoy in the folder the programs run from: a library searched for there
# would fail to load.
echo "not a library" >"$work/elsewhere/libdacdrive.so.1"
# A short sequence for voltseq: channel D to mid-scale, then E powered down.
printf '# check\n3 3 2.5V\n4 4\n' >"$work/sequence"

# run COMMAND...: as the ordinary user, from the other folder; sets `out`
# (standard output and error) and `status`.
run() {
    set +e
    out=$(cd "$work/elsewhere" && "${as_user[@]}" "$@" 2>&1)
    status=$?
    set -e
}
# run_sim SIMDAC COMMAND...: `run` with a simulator running; also sets
# `state`, the simulator's final state without blanks.
run_sim() {
    local simdac=$1 all
    shift
    run "$work/tools/with-simdac" "$simdac" "$@"
    all=$out
    out=$(sed '/^=== simdac state$/,$d' <<<"$all")
    state=$(sed '1,/^=== simdac state$/d' <<<"$all" | tr -d ' \n')
}
expect_channel() { # what NAME INPUT DAC POWERED
    expect_has "$1" "{\"name\":\"$2\",\"input\":$3,\"dac\":$4,\"powered\":$5," "$state"
}

# Dynamic symbols that a binary defines and exports whose name begins with
# bcm2835_, sorted.
exported_bcm2835() {
    readelf --dyn-syms -W "$1" | awk '$7 != "UND" && $8 ~ /^bcm2835_/ { print $8 }' | sort
}
eight_functions=$(printf '%s\n' bcm2835_close bcm2835_init bcm2835_spi_begin \
    bcm2835_spi_chipSelect bcm2835_spi_end bcm2835_spi_setChipSelectPolarity \
    bcm2835_spi_setDataMode bcm2835_spi_transfernb | sort)

# Checks that a program built against libdacdrive loads it from `libdir`
# (an absolute folder, or relative to $ORIGIN) and supplies the eight.
check_program_links() { # what BINARY
    local dyn
    dyn=$(readelf -d -W "$2")
    expect_has "$1 needs libdacdrive" "Shared library: [libdacdrive.so.1]" "$dyn"
    expect_eq "$1 exports the eight bcm2835 functions" "$eight_functions" "$(exported_bcm2835 "$2")"
}

# The installed programs at ROOT run as an ordinary user; voltset and
# voltseq drive simdac.
check_runs() { # what ROOT
    local what=$1 bin=$2/usr/bin
    run "${emulator[@]}" "$bin/voltset" --help
    expect_eq "$what: voltset --help status" 1 "$status"
    expect_has "$what: voltset --help" "usage : $bin/voltset  [-s|--simulator] -c|--cmd COMMAND" "$out"
    run "${emulator[@]}" "$bin/voltseq" --help
    expect_eq "$what: voltseq --help status" 0 "$status"
    expect_has "$what: voltseq --help" "usage : voltseq [-s|--simulator] [-r|--rate HZ]" "$out"
    run "${emulator[@]}" "$bin/simdac" --help
    expect_eq "$what: simdac --help status" 0 "$status"
    expect_has "$what: simdac --help" "Usage : simdac" "$out"
    run "${emulator[@]}" "$bin/voltsetd" --help
    expect_eq "$what: voltsetd --help status" 0 "$status"
    expect_has "$what: voltsetd --help" "usage : voltsetd [-s|--simulator | --device CHEMIN" "$out"
    # The installed voltset on the virtual board, where it can run: an
    # x86_64 build on an x86_64 machine.
    if [[ $cross -eq 0 && ${#emulator[@]} -eq 0 && $(uname -m) == x86_64 ]]; then
        run "$bin/vboard" --state "$work/board/$what.json" "$bin/voltset" -c 3 -n 2 -d 0x8000
        expect_eq "$what: vboard voltset status" 0 "$status"
        expect_has "$what: vboard voltset trace" "cmd : WRITE_TO_AND_UPDATE_N" "$out"
        expect_has "$what: vboard log" "vboard: CE0 MOSI 32 80 00 MISO 00 00 00 mode 0" "$out"
        expect_has "$what: vboard state" '"name": "C", "input": 32768, "dac": 32768, "powered": true' \
            "$(cat "$work/board/$what.json")"
    fi
    [[ $simulator -eq 1 ]] || return 0
    run_sim "$bin/simdac" "$bin/voltset" -s -c 3 -n 1 -d 0x8000
    expect_eq "$what: voltset -s status" 0 "$status"
    expect_has "$what: voltset -s trace" "cmd : WRITE_TO_AND_UPDATE_N" "$out"
    expect_has "$what: voltset -s delivery" "Envoi de la trame [0x31][0x80][0x00] au simulateur de DAC" "$out"
    expect_has "$what: simdac counted the frame" '"accepted":1,"rejected":0' "$state"
    expect_channel "$what: channel B set" B 32768 32768 true
    run_sim "$bin/simdac" "$bin/voltseq" -s "$work/sequence"
    expect_eq "$what: voltseq -s status" 0 "$status"
    expect_has "$what: voltseq -s delivery" "Envoi de la trame [0x33][0x80][0x00] au simulateur de DAC" "$out"
    expect_has "$what: voltseq -s summary" "voltseq: commandes envoyées : 2, en échec : 0" "$out"
    expect_has "$what: simdac counted voltseq's frames" '"accepted":2,"rejected":0' "$state"
    expect_channel "$what: channel D set" D 32768 32768 true
    expect_channel "$what: channel E powered down" E 0 0 false
}

# --- 1. Configure, build, install ------------------------------------------

build=$work/build
root=$work/root
# First with the default prefix, as a plain configure leaves a build tree:
# every install folder must follow the prefix of the configure after it.
for prefix in "" -DCMAKE_INSTALL_PREFIX=/usr; do
    "$cmake" -S "$source_dir" -B "$build" ${prefix:+"$prefix"} \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${configure_args[@]}" >"$work/configure.log" ||
        { cat "$work/configure.log"; exit 1; }
done
"$cmake" --build "$build" -j "$(nproc)" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
DESTDIR=$root "$cmake" --install "$build" >"$work/install.log" || { cat "$work/install.log"; exit 1; }

cache_value() {
    sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"
}
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
completiondir=$(cache_value VOLTSET_BASH_COMPLETION_DIR)
if [[ $cross -eq 0 ]] && command -v dpkg-architecture >/dev/null; then
    expect_eq "libdir for prefix /usr" "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" "$libdir"
fi

# --- 2. Installed files ----------------------------------------------------

lib=usr/$libdir
# The virtual board runs on x86_64 only: packages for other machines leave
# it out, with its emulation library, manual page and completion.
machine=$(readelf -h "$root/usr/bin/voltset" | sed -n 's/^ *Machine: *//p')
ship_vboard=0
[[ $machine == *X86-64* ]] && ship_vboard=1
programs=(voltset voltseq simdac voltsetd)
((ship_vboard)) && programs+=(vboard)
expected=(
    "$lib/libdacdrive.so.$version"
    "$lib/libdacdrive.so.1"
    "$lib/libdacdrive.so"
    "$lib/cmake/dacdrive/dacdriveConfig.cmake"
    "$lib/cmake/dacdrive/dacdriveConfigVersion.cmake"
    "$lib/cmake/dacdrive/dacdriveTargets.cmake"
    "$lib/cmake/dacdrive/dacdriveTargets-release.cmake"
    "$lib/pkgconfig/dacdrive.pc"
    "$lib/pkgconfig/dacdrive-bcm2835.pc"
    usr/share/dacdrive/bcm2835.dynlist
    usr/share/doc/voltset/examples/CMakeLists.txt
    usr/share/doc/voltset/examples/dacramp.cpp
    usr/share/doc/voltset/copyright
    usr/share/doc/voltset/changelog.gz
    usr/share/lintian/overrides/voltset
    usr/share/doc/voltset/examples/pyvisa-ramp.py
    usr/lib/systemd/system/voltsetd.service
    usr/lib/systemd/system/voltsetd.socket
)
for program in "${programs[@]}"; do
    expected+=("usr/bin/$program" "usr/share/man/man1/$program.1.gz" "usr/share/man/fr/man1/$program.1.gz"
        "usr/$completiondir/$program")
done
((ship_vboard)) && expected+=("$lib/voltset/libvboardemu.so")
for header in "$source_dir"/dacdrive/include/dacdrive/*.h; do
    expected+=("usr/include/dacdrive/${header##*/}")
done
expected_list=$(printf '%s\n' "${expected[@]}" | sort)
installed_list=$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)
expect_eq "installed files" "$expected_list" "$installed_list"

[[ -x $root/usr/bin/voltset && -x $root/usr/bin/voltseq && -x $root/usr/bin/simdac ]] ||
    fail "programs not executable"
expect_eq "libdacdrive.so is a link to the soname" libdacdrive.so.1 "$(readlink "$root/$lib/libdacdrive.so")"
expect_eq "libdacdrive.so.1 is a link to the library" "libdacdrive.so.$version" "$(readlink "$root/$lib/libdacdrive.so.1")"
[[ -f $root/$lib/libdacdrive.so.$version && ! -L $root/$lib/libdacdrive.so.$version ]] ||
    fail "libdacdrive.so.$version is not a plain file"
expect_has "soname" "Library soname: [libdacdrive.so.1]" "$(readelf -d -W "$root/$lib/libdacdrive.so.$version")"
for header in "$source_dir"/dacdrive/include/dacdrive/*.h; do
    cmp -s "$header" "$root/usr/include/dacdrive/${header##*/}" || fail "header ${header##*/} differs"
done
for program in "${programs[@]}"; do
    cmp -s "$source_dir/completion/$program" "$root/usr/$completiondir/$program" ||
        fail "completion of $program differs"
done
cmp -s - "$root/usr/share/dacdrive/bcm2835.dynlist" <<'DYNLIST' || fail "dynamic list differs"
/* The eight bcm2835 functions that libdacdrive binds to by name. */
{
  bcm2835_init;
  bcm2835_close;
  bcm2835_spi_begin;
  bcm2835_spi_end;
  bcm2835_spi_chipSelect;
  bcm2835_spi_setChipSelectPolarity;
  bcm2835_spi_setDataMode;
  bcm2835_spi_transfernb;
};
DYNLIST
for page in "${programs[@]}"; do
    cmp -s <(gzip -dc "$root/usr/share/man/man1/$page.1.gz") "$source_dir/man/en/$page.1" ||
        fail "installed manual page $page.1 differs"
    cmp -s <(gzip -dc "$root/usr/share/man/fr/man1/$page.1.gz") "$source_dir/man/fr/$page.1" ||
        fail "installed French manual page $page.1 differs"
done

for program in voltset voltseq voltsetd; do
    dyn=$(readelf -d -W "$root/usr/bin/$program")
    runpath=$(sed -n 's/.*(RUNPATH).*Library runpath: \[\(.*\)\]$/\1/p' <<<"$dyn")
    expect_eq "$program RUNPATH" "\$ORIGIN/../$libdir" "$runpath"
    [[ $dyn != *"(RPATH)"* ]] || fail "$program has an RPATH entry"
    check_program_links "$program" "$root/usr/bin/$program"
done

# --- 3. The installed programs run -----------------------------------------

check_runs "installed" "$root"

# --- 4. The example, against the CMake package and with pkg-config -----------

"$cmake" -S "$source_dir/examples" -B "$work/example" -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
    -DCMAKE_PREFIX_PATH="$root/usr" "${configure_args[@]}" >"$work/example.log" &&
    "$cmake" --build "$work/example" >>"$work/example.log" ||
    { cat "$work/example.log"; exit 1; }
check_program_links "example (CMake package)" "$work/example/dacramp"

pc=(env PKG_CONFIG_PATH="$root/$lib/pkgconfig" PKG_CONFIG_LIBDIR=/nonexistent
    pkg-config --define-variable=prefix="$root/usr")
expect_eq "pkg-config version" "$version" "$("${pc[@]}" --modversion dacdrive)"
read -r -a pc_flags <<<"$("${pc[@]}" --cflags --libs dacdrive-bcm2835)"
mkdir "$work/example-pc"
"$cxx" -std=c++17 -Wall -Wextra -Werror -o "$work/example-pc/dacramp" \
    "$source_dir/examples/dacramp.cpp" "${link_dirs[@]}" "${pc_flags[@]}" -Wl,-rpath,"$root/$lib" ||
    fail "example does not build with pkg-config"
check_program_links "example (pkg-config)" "$work/example-pc/dacramp"

if [[ $simulator -eq 1 ]]; then
    for example in example example-pc; do
        run_sim "$root/usr/bin/simdac" "$work/$example/dacramp" 2 4
        expect_eq "$example: status" 0 "$status"
        expect_has "$example: last step" "val : 65535 (0xffff) -> 5" "$out"
        expect_has "$example: frames" '"accepted":6,"rejected":0' "$state"
        expect_channel "$example: ramp on C" C 65535 65535 true
        expect_channel "$example: H powered down" H 0 0 false
    done
fi
run "${emulator[@]}" "$work/example/dacramp" 7
expect_eq "example with a bad channel" 2 "$status"

# --- 5. The Debian package --------------------------------------------------

(cd "$build" && "$cpack" -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
if grep -qi warning "$work/cpack.log"; then
    fail "cpack warns: $(grep -i -A3 warning "$work/cpack.log")"
fi
debs=("$work"/package/voltset_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { fail "expected one package, got ${debs[*]}"; exit 1; }
deb=${debs[0]}
if [[ -n $keep_package ]]; then
    mkdir -p "$keep_package" && rm -f "$keep_package"/voltset_*.deb && cp "$deb" "$keep_package/"
fi

field() { dpkg-deb --field "$deb" "$1"; }
expect_eq "package name" voltset "$(field Package)"
expect_eq "package version" "$version" "$(field Version)"
arch=$(field Architecture)
expect_eq "file name" "voltset_${version}_$arch.deb" "${deb##*/}"
if [[ $cross -eq 0 ]]; then
    expect_eq "package architecture" "$(dpkg --print-architecture)" "$arch"
fi
depends=$(field Depends)
# Package names alone, one a line: "libc6 (>= 2.34), libgcc-s1" -> libc6, libgcc-s1.
depends_names=$(tr ',' '\n' <<<"$depends" | sed 's/^[[:space:]]*//; s/[[:space:](].*//')
for dep in libc6 libstdc++6 libsystemd0 libmicrohttpd12; do
    grep -qxF "$dep" <<<"$depends_names" || fail "Depends [$depends] lacks $dep"
done
# Computed by dpkg-shlibdeps (libc6 gets a minimum version), natively and
# cross, and naming the target's packages, not the host's cross packages.
expect_has "Depends from dpkg-shlibdeps" "libc6 (>= " "$depends"
[[ $depends != *:* && $depends != *-cross* ]] || fail "Depends [$depends] names cross packages"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
expect_has "description" "SPI DAC" "$(field Description)"
description_names_vboard=0
[[ $(field Description) == *vboard* ]] && description_names_vboard=1
expect_eq "description names vboard where it ships" "$ship_vboard" "$description_names_vboard"
expect_eq "shlibs: libdacdrive alone" "libdacdrive 1 voltset (= $version)" \
    "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs)"

package_list=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
expect_eq "package contents" "$expected_list" "$package_list"
expect_has "package keeps the library link" \
    "./$lib/libdacdrive.so -> libdacdrive.so.1" "$(dpkg-deb --contents "$deb")"

debroot=$work/debroot
mkdir "$debroot"
dpkg -x "$deb" "$debroot"
chmod 755 "$debroot"
for program in voltset voltseq voltsetd; do
    dyn=$(readelf -d -W "$debroot/usr/bin/$program")
    expect_has "packaged $program RUNPATH" "Library runpath: [\$ORIGIN/../$libdir]" "$dyn"
done
check_runs "package" "$debroot"

if [[ $failures -gt 0 ]]; then
    echo "install-test: some checks failed" >&2
    exit 1
fi
if [[ ${DACTEST_ISOLATED:-} != 1 ]]; then
    echo "DACTEST_NOT_ISOLATED"
fi
echo "install-test: all checks passed"
