#!/bin/sh
# Rebuilds the example firmware images with SDCC for the HCS08 (Debian package sdcc).
# Each image keeps its version bytes and their offset byte below the protected start 0xF000.
set -eu
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() { # output.s19 source.c [compiler options]
    out=$1 src=$2
    shift 2
    sdcc -ms08 --code-loc 0xC000 --out-fmt-s19 "$@" -o "$work/" "$src"
    cp "$work/${src%.c}.s19" "$out"
}

build blink-hw3-sw12.s19 blink.c
build blink-hw3-sw13.s19 blink.c -DSOFTWARE_VERSION=0x13 -DBLINK_DELAY=25000u
build echo-hw4-sw01.s19 echo.c
