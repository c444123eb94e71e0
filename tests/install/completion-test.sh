#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sources the bash completion of a program (voltset, voltseq, simdac or
# voltsetd, the file's name) and checks what it offers for a table of command lines.
#   completion-test.sh COMPLETION-FILE
set -uo pipefail
program=${1##*/}
# shellcheck source=/dev/null
source "$1" || exit 1
# shellcheck source=completion-check.sh
source "$(dirname "$0")/completion-check.sh" || exit 1

# Lines and offers, as check_cases reads them.
case $program in
voltset)
    cases=(
        'voltset -        => --cmd --data --device --help --numdac --simulator --speed --version -c -d -n -s'
        'voltset --        => --cmd --data --device --help --numdac --simulator --speed --version'
        'voltset --v       => --version'
        'voltset --s       => --simulator --speed'
        'voltset --de      => --device'
        'voltset --sp      => --speed'
        'voltset --device "" => a.seq b.txt sub'
        'voltset --de s    => sub'
        'voltset --device=a => --device=a.seq'
        'voltset --device = b => b.txt'
        'voltset --speed "" => '
        'voltset --sp = "" => '
        'voltset --h       => --help'
        'voltset -c        => -c'
        'voltset -c ""     => 0 1 2 3 4'
        'voltset --cmd 3   => 3'
        'voltset --cm ""   => 0 1 2 3 4'
        'voltset -sc ""    => 0 1 2 3 4'
        'voltset -n ""     => 0 1 15 2 3 4 5 6 7'
        'voltset --numdac 1 => 1 15'
        'voltset -s -n 9   => '
        'voltset -d ""     => '
        'voltset --data "" => '
        'voltset --cmd = "" => 0 1 2 3 4'
        'voltset --numdac = 1 => 1 15'
        'voltset -c 3 -n 0 -- "" => '
        'voltset -c 3 ""   => --cmd --data --device --help --numdac --simulator --speed --version -c -d -n -s'
        # One word "--opt=value", as when '=' does not break words: the
        # offers keep the option.
        'voltset --cmd=    => --cmd=0 --cmd=1 --cmd=2 --cmd=3 --cmd=4'
    )
    registered="complete -F _voltset voltset"
    ;;
voltseq)
    # Run among known files: a.seq, b.txt and the folder sub.
    cases=(
        'voltseq -         => --device --dry-run --help --rate --realtime --repeat --simulator --speed --version -h -r -s'
        'voltseq --d       => --device --dry-run'
        'voltseq --de      => --device'
        'voltseq --sp      => --speed'
        'voltseq --speed "" => '
        'voltseq --device "" => a.seq b.txt sub'
        'voltseq --device /dev/spidev0.0 a => a.seq'
        'voltseq --device=a => --device=a.seq'
        'voltseq --dev = b => b.txt'
        'voltseq --device = "" => a.seq b.txt sub'
        'voltseq --rate=1  => '
        'voltseq --speed = "" => '
        'voltseq --r       => --rate --realtime --repeat'
        'voltseq --rep     => --repeat'
        'voltseq --s       => --simulator --speed'
        'voltseq --r ""    => '
        'voltseq --rep ""  => '
        'voltseq --repeat 0 "" => a.seq b.txt sub'
        'voltseq --sp ""   => '
        'voltseq --speed 1000000 a => a.seq'
        'voltseq --realtime "" => a.seq b.txt sub'
        'voltseq --rea ""  => a.seq b.txt sub'
        'voltseq --rate "" => '
        'voltseq --ra ""   => '
        'voltseq -r ""     => '
        'voltseq -sr ""    => '
        'voltseq --rate = "" => '
        'voltseq ""        => a.seq b.txt sub'
        'voltseq -s a      => a.seq'
        'voltseq --rate 10 s => sub'
        'voltseq -- -      => '
        'voltseq -- a      => a.seq'
        'voltseq a.seq ""  => a.seq b.txt sub'
    )
    registered="complete -o filenames -F _voltseq voltseq"
    ;;
simdac)
    # Run among known files: a.seq, b.txt and the folder sub.
    cases=(
        'simdac -          => --background --help --local --quiet --state --version -S -b -h -l -q'
        'simdac --b        => --background'
        'simdac --s        => --state'
        'simdac --v        => --version'
        'simdac --state "" => a.seq b.txt sub'
        'simdac --st a     => a.seq'
        'simdac -S b       => b.txt'
        'simdac -qS ""     => a.seq b.txt sub'
        'simdac -bq ""     => --background --help --local --quiet --state --version -S -b -h -l -q'
        'simdac --state = "" => a.seq b.txt sub'
        'simdac --state=s  => --state=sub'
        'simdac --quiet="" => '
        'simdac -b --l     => --local'
    )
    registered="complete -o filenames -F _simdac simdac"
    ;;
voltsetd)
    # Run among known files: a.seq, b.txt and the folder sub.
    all='--allow --device --help --http --http-host --listen --max-clients --quiet --restore --simulator --speed --state --version -h -s'
    cases=(
        "voltsetd -         => $all"
        "voltsetd \"\"        => $all"
        'voltsetd --s       => --simulator --speed --state'
        'voltsetd --st      => --state'
        'voltsetd --m       => --max-clients'
        'voltsetd --device "" => a.seq b.txt sub'
        'voltsetd --de s    => sub'
        'voltsetd --state a => a.seq'
        'voltsetd --sta=b   => --sta=b.txt'
        'voltsetd --state = "" => a.seq b.txt sub'
        'voltsetd --device=s => --device=sub'
        'voltsetd --listen "" => '
        'voltsetd --li = "" => '
        'voltsetd --allow "" => '
        'voltsetd --speed "" => '
        'voltsetd --max-clients "" => '
        'voltsetd --max=    => '
        'voltsetd --quiet=  => '
        "voltsetd -s --listen 127.0.0.1:0 --q => --quiet"
        'voltsetd --state s.json --r => --restore'
        # --h is --help (an exact alias); --ht and --htt are ambiguous.
        'voltsetd --h       => --help --http --http-host'
        'voltsetd --http-   => --http-host'
        'voltsetd --http "" => '
        'voltsetd --http = "" => '
        'voltsetd --http-host "" => '
        'voltsetd --http-h "" => '
        'voltsetd --http-host=b => '
        'voltsetd --http 127.0.0.1:0 --http-host x --q => --quiet'
    )
    registered="complete -o filenames -F _voltsetd voltsetd"
    ;;
*)
    echo "FAIL: no cases for $program" >&2
    exit 1
    ;;
esac
files=$(mktemp -d) || exit 1
trap 'rm -rf "$files"' EXIT
touch "$files/a.seq" "$files/b.txt"
mkdir "$files/sub"
cd "$files" || exit 1

status=0
check_cases "_$program" "${cases[@]}" || status=1

[[ $(complete -p "$program") == "$registered" ]] || {
    echo "FAIL: $program is not completed by _$program" >&2
    status=1
}
exit $status
