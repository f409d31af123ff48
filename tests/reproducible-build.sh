#!/usr/bin/env bash
# Builds the tool twice from these sources with one SOURCE_DATE_EPOCH, in two build directories at
# different depths, and checks that the two binaries are the same bytes, that --version shows the
# date SOURCE_DATE_EPOCH names, and that both tools write the same table for the examples.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-1700000000}

build_tool() {
    local build_dir=$1
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DROMWEAVE_TESTS=OFF -DROMWEAVE_INSTALL=OFF >/dev/null
    cmake --build "$build_dir" --target romweave --parallel >/dev/null
}

fail() {
    echo "reproducible build: $*" >&2
    exit 1
}

first=$work/first
second=$work/somewhere/else/second
build_tool "$first"
build_tool "$second"
cmp "$first/romweave" "$second/romweave" || fail "the two builds differ"

# __DATE__ and __TIME__ as GCC and Clang derive them from SOURCE_DATE_EPOCH, in UTC.
stamp=$(LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %Y, %H:%M:%S')
version=$("$first/romweave" --version)
grep -qxF "built $stamp" <<<"$version" || fail "--version does not show \"built $stamp\": $version"

for build_dir in "$first" "$second"; do
    "$build_dir/romweave" --quiet "$build_dir/examples.c" 0xF000 "$source_dir/examples/*.s19"
done
cmp "$first/examples.c" "$second/examples.c" || fail "the two tools write different tables"
grep -qxF "// Flash image for BDM $stamp" "$first/examples.c" || fail "the table's stamp is not \"$stamp\""
echo "reproducible build: both builds are byte-identical, stamped $stamp"
