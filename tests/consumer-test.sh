#!/usr/bin/env bash
# Builds examples/consumer against an install of this build, with Ninja and with Unix Makefiles,
# and checks that the generated table follows its images: built once, then nothing to do, then
# regenerated when an image changes or a new one appears; a bad image fails the build. A table
# with its header that several targets link is compiled once. Last, the same consumer with
# romweave added through add_subdirectory, and with ROMWEAVE_EXECUTABLE.
# Usage: consumer-test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
source "$(dirname "$0")/script-support.sh"

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null

# The example script keeps its execute bit through the install.
test -x "$scratch/prefix/share/doc/romweave/examples/make-examples.sh" || fail "make-examples.sh lost its execute bit"

# Prints the build log; its status is the build's.
build_consumer() {
    cmake --build "$1" 2>&1
}

check_generator() {
    local generator=$1 tree=$scratch/$2
    mkdir -p "$tree/images"
    cp "$source"/examples/*.s19 "$tree/images/"
    cmake -S "$source/examples/consumer" -B "$tree/build" -G "$generator" \
        -DCMAKE_PREFIX_PATH="$scratch/prefix" -DFLASH_IMAGE_MASK="$tree/images/*.s19" >/dev/null
    local log
    log=$(build_consumer "$tree/build") || fail "$generator: first build: $log"
    grep -q "Generating flash image table" <<<"$log" || fail "$generator: first build did not generate"
    [[ $("$tree/build/show_images" | wc -l) == 3 ]] || fail "$generator: three images expected"

    log=$(build_consumer "$tree/build") || fail "$generator: second build: $log"
    if grep -q "Generating flash image table" <<<"$log"; then
        fail "$generator: second build generated again"
    fi

    touch "$tree/images/blink-hw3-sw12.s19"
    log=$(build_consumer "$tree/build") || fail "$generator: build after touch: $log"
    grep -q "Generating flash image table" <<<"$log" || fail "$generator: a touched image did not regenerate"

    cp "$tree/images/echo-hw4-sw01.s19" "$tree/images/zz-new.s19"
    log=$(build_consumer "$tree/build") || fail "$generator: build after a new image: $log"
    grep -q "Generating flash image table" <<<"$log" || fail "$generator: a new image did not regenerate"
    "$tree/build/show_images" | grep -q "^image 3:" || fail "$generator: the new image is not in the table"

    # The first data byte of line 2 changed from 0x45 to 0x55, its checksum left as it was.
    sed -i '2s/^\(.\{8\}\)45/\155/' "$tree/images/zz-new.s19"
    if log=$(build_consumer "$tree/build"); then
        fail "$generator: a bad checksum did not fail the build"
    fi
    grep -q "zz-new.s19:2: error: S1 record checksum" <<<"$log" || fail "$generator: no checksum error in: $log"
    echo "$generator: ok"
}

# A cross build: the target's 2-byte pointers (SDCC's) do not hide the package of a tool that
# runs on the build machine.
cross=$scratch/cross
mkdir -p "$cross"
cat >"$cross/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(cross NONE)
set(CMAKE_SIZEOF_VOID_P 2)
find_package(romweave 1 CONFIG REQUIRED)
EOF
cmake -S "$cross" -B "$cross/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null 2>&1 ||
    fail "a build with 2-byte pointers does not find the package"
echo "2-byte pointers: ok"

# Two relative masks, each from the calling directory, and an image that the project makes
# itself (as an objcopy step would), named in DEPENDS so that it is there before the table.
masks=$scratch/masks
mkdir -p "$masks/fw/a" "$masks/fw/b"
cp "$source/examples/blink-hw3-sw12.s19" "$masks/fw/a/"
# One image as Intel HEX under an .s19 name: FORMAT auto reads it by its first character.
objcopy -I srec -O ihex "$source/examples/blink-hw3-sw13.s19" "$masks/fw/b/blink-hw3-sw13.s19"
cp "$source/examples/echo-hw4-sw01.s19" "$masks/echo.source"
cat >"$masks/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(masks C)
find_package(romweave 1 CONFIG REQUIRED)
set(made "${CMAKE_CURRENT_BINARY_DIR}/made/echo.s19")
add_custom_command(OUTPUT "${made}"
  COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_SOURCE_DIR}/echo.source" "${made}"
  DEPENDS echo.source)
romweave_add_flash_images(images OUTPUT images.c
  IMAGES 0xF000 "fw/a/*.s19" 0xF000 "fw/b/*.s19" 0xF000 "${CMAKE_CURRENT_BINARY_DIR}/made/*.s19"
  DEPENDS "${made}" HEADER include/images.h PREFIX m_ STORAGE "_Alignas(16)" CRC32 FORMAT auto TYPES stdint)
add_custom_target(everything ALL)
add_dependencies(everything images_generate)
EOF
cmake -S "$masks" -B "$masks/build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null ||
    fail "masks: configure"
log=$(build_consumer "$masks/build") || fail "masks: build: $log"
[[ $(grep -c "// Created from" "$masks/build/images.c") == 3 ]] || fail "masks: three images expected"
# HEADER, PREFIX, STORAGE, CRC32 and TYPES reach the tool as one word each.
grep -q '^#include "include/images.h"$' "$masks/build/images.c" || fail "masks: the header is not included"
grep -q '^#define m_FLASH_IMAGE_COUNT 3$' "$masks/build/include/images.h" || fail "masks: no count in the header"
grep -q '^_Alignas(16) const unsigned long m_flashImageCrc32\[\] = {$' "$masks/build/images.c" ||
    fail "masks: no placed CRC table"
grep -q '^_Alignas(16) const uint8_t m_flashImage0\[\] = {' "$masks/build/images.c" || fail "masks: no stdint arrays"
echo "relative masks and DEPENDS: ok"

# ADDRESS_BITS 32 and MAX_IMAGE_SIZE reach the tool: the echo image moved up to 0x0800C000 as
# Intel HEX gives the row that the 16-bit image gives, at the moved address, with 32-bit fields.
# A span limit of exactly the image's span takes it (given in hex); one byte less refuses it
# (given in decimal) and fails the build, naming the image and its span. Both carry leading
# zeros, which do not make the decimal one octal.
wide=$scratch/wide
mkdir -p "$wide/fw"
objcopy -I srec -O ihex --change-addresses=0x08000000 "$source/examples/echo-hw4-sw01.s19" "$wide/fw/echo.hex"
"$scratch/prefix/bin/romweave" --quiet "$wide/narrow.c" 0xF000 "$source/examples/echo-hw4-sw01.s19"
narrow_row=$(grep "// Created from" "$wide/narrow.c")
[[ $narrow_row =~ ^'   {'(0x..),\ (0x..),\ 0x(....),\ 0x(....), ]] || fail "wide: no 16-bit row in: $narrow_row"
wide_row="   {${BASH_REMATCH[1]}, ${BASH_REMATCH[2]}, 0x0800${BASH_REMATCH[3]}, 0x0000${BASH_REMATCH[4]}, flashImage0}, // Created from echo.hex"
span=$((16#${BASH_REMATCH[4]}))
cat >"$wide/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(wide NONE)
find_package(romweave 1 CONFIG REQUIRED)
romweave_add_flash_images(images OUTPUT images.c IMAGES 0x0800F000 "fw/*.hex"
  FORMAT ihex TYPES stdint ADDRESS_BITS 32 MAX_IMAGE_SIZE "${WIDE_MAX_IMAGE_SIZE}")
add_custom_target(everything ALL)
add_dependencies(everything images_generate)
EOF
cmake -S "$wide" -B "$wide/build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" \
    -DWIDE_MAX_IMAGE_SIZE="$(printf '0x00000000%X' "$span")" >/dev/null || fail "wide: configure"
log=$(build_consumer "$wide/build") || fail "wide: build with a limit of the image's span: $log"
grep -qx "   uint32_t loadAddr;           // Address to load image at" "$wide/build/images.c" ||
    fail "wide: no 32-bit load address in the type"
row=$(grep "// Created from" "$wide/build/images.c")
[[ $row == "$wide_row" ]] || fail "wide: the row is \"$row\", not \"$wide_row\""
cmake "$wide/build" -DWIDE_MAX_IMAGE_SIZE=00000000$((span - 1)) >/dev/null || fail "wide: configure with a smaller limit"
if log=$(build_consumer "$wide/build"); then
    fail "wide: an image one byte over the span limit was taken"
fi
grep -q 'fw/echo.hex" spans ' <<<"$log" || fail "wide: the refusal does not name the image and its span: $log"
echo "ADDRESS_BITS and MAX_IMAGE_SIZE: ok"

# The arguments the function refuses, at configure time, with its message.
check_refused() { # what message line...
    local what=$1 message=$2 tree=$scratch/refused-$1
    shift 2
    mkdir -p "$tree"
    printf '%s\n' "cmake_minimum_required(VERSION 3.25)" "$@" >"$tree/CMakeLists.txt"
    local log
    if log=$(cmake -S "$tree" -B "$tree/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" 2>&1); then
        fail "$what: configured"
    fi
    # CMake wraps a long message over several lines.
    grep -qF "$message" <<<"$(tr -s ' \n' '  ' <<<"$log")" || fail "$what: no \"$message\" in: $log"
}
check_refused types "TYPES takes user or stdint, not \"uint8_t\"" "project(refused NONE)" \
    "find_package(romweave 1 CONFIG REQUIRED)" \
    "romweave_add_flash_images(t OUTPUT t.c IMAGES 0xF000 x.s19 TYPES uint8_t)"
check_refused language "with HEADER the table is compiled as C" "project(refused NONE)" \
    "find_package(romweave 1 CONFIG REQUIRED)" \
    "romweave_add_flash_images(t OUTPUT t.c HEADER t.h IMAGES 0xF000 x.s19 TYPES stdint)"
check_refused address-bits "ADDRESS_BITS takes 16 or 32, not \"24\"" "project(refused NONE)" \
    "find_package(romweave 1 CONFIG REQUIRED)" \
    "romweave_add_flash_images(t OUTPUT t.c IMAGES 0xF000 x.s19 ADDRESS_BITS 24)"
check_refused size-without-bits "MAX_IMAGE_SIZE needs ADDRESS_BITS 32" "project(refused NONE)" \
    "find_package(romweave 1 CONFIG REQUIRED)" \
    "romweave_add_flash_images(t OUTPUT t.c IMAGES 0xF000 x.s19 ADDRESS_BITS 16 MAX_IMAGE_SIZE 65536)"
# Sizes outside 1 to 4294967295, or not a plain decimal or 0x number.
for size in 0 00 0x0 4294967296 0x100000000 0x00000000100000000 099999999999 18446744073709551617 16M 0x 0x-1 -1 1.5; do
    check_refused "size-$size" "MAX_IMAGE_SIZE takes 1 to 4294967295 bytes (decimal or 0x hex), not \"$size\"" \
        "project(refused NONE)" "find_package(romweave 1 CONFIG REQUIRED)" \
        "romweave_add_flash_images(t OUTPUT t.c IMAGES 0xF000 x.s19 ADDRESS_BITS 32 MAX_IMAGE_SIZE $size)"
done
echo "refused arguments: ok"

# The table with its header, which an OBJECT library links PUBLIC, a STATIC library and two
# programs link: it builds, every program shows the generated rows, and the C file is compiled
# once. With user types, the definitions reach that compile through the table's target.
check_link_graph() { # types
    local types=$1 tree=$scratch/graph-$1
    mkdir -p "$tree/images"
    cp "$source"/examples/*.s19 "$tree/images/"
    cmake -S "$source/tests/link-graph" -B "$tree/build" -G Ninja -DCMAKE_PREFIX_PATH="$scratch/prefix" \
        -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTABLE_TYPES="$types" -DFLASH_IMAGE_MASK="$tree/images/*.s19" \
        >/dev/null || fail "link graph, $types types: configure"
    local log rows total compiles
    log=$(build_consumer "$tree/build") || fail "link graph, $types types: build: $log"
    rows=$(sed -n 's/^   \({0x.*}\), \/\/ Created from .*$/\1/p' "$tree/build/generated/table.c")
    [[ $(grep -c . <<<"$rows") == 3 ]] || fail "link graph, $types types: three rows expected: $rows"
    [[ $("$tree/build/first") == "$rows" ]] || fail "link graph, $types types: first shows other rows"
    local row fields
    total=0
    while IFS= read -r row; do
        IFS=', ' read -ra fields <<<"${row#\{}"
        total=$((total + fields[3]))
    done <<<"$rows"
    [[ $("$tree/build/second") == "$rows"$'\n'"total $total of 3 images" ]] ||
        fail "link graph, $types types: second shows: $("$tree/build/second")"
    compiles=$(python3 -c 'import json, sys
print(sum(entry["file"].endswith("/generated/table.c") for entry in json.load(open(sys.argv[1]))))' \
        "$tree/build/compile_commands.json")
    [[ $compiles == 1 ]] || fail "link graph, $types types: the table is compiled $compiles times"
    echo "link graph, $types types: ok"
}
# In the background, beside the generator checks: the trees share nothing.
check_link_graph stdint &
graph_stdint=$!
check_link_graph user &
graph_user=$!

check_generator Ninja ninja
check_generator "Unix Makefiles" make
wait "$graph_stdint" || fail "link graph, stdint types"
wait "$graph_user" || fail "link graph, user types"

# The README's plain Makefile, with the installed tool.
make_tree=$scratch/makefile
mkdir -p "$make_tree/fw"
cp "$source"/examples/*.s19 "$make_tree/fw/"
cp "$source/examples/consumer/main.c" "$make_tree/"
sed -n '/^```make$/,/^```$/p' "$source/README.md" | sed '1d;$d' | sed "s|^\tromweave |\t$scratch/prefix/bin/romweave |" \
    >"$make_tree/Makefile"
make -C "$make_tree" >/dev/null || fail "Makefile: first build"
[[ $("$make_tree/show_images" | wc -l) == 3 ]] || fail "Makefile: three images expected"
log=$(make -C "$make_tree")
grep -q "is up to date" <<<"$log" || fail "Makefile: second build did work: $log"
touch "$make_tree/fw/blink-hw3-sw13.s19"
log=$(make -C "$make_tree")
grep -q "romweave" <<<"$log" || fail "Makefile: a touched image did not regenerate: $log"
cp "$make_tree/fw/echo-hw4-sw01.s19" "$make_tree/fw/zz-new.s19"
make -C "$make_tree" >/dev/null || fail "Makefile: build after a new image"
"$make_tree/show_images" | grep -q "^image 3:" || fail "Makefile: the new image is not in the table"
echo "Makefile: ok"

mkdir -p "$scratch/subdirectory"
cmake -S "$source/examples/consumer" -B "$scratch/subdirectory" -G Ninja -DROMWEAVE_SOURCE_DIR="$source" \
    -DFLASH_IMAGE_MASK="$source/examples/*.s19" >/dev/null
log=$(build_consumer "$scratch/subdirectory") || fail "add_subdirectory build: $log"
[[ $("$scratch/subdirectory/show_images" | wc -l) == 3 ]] || fail "add_subdirectory: three images expected"
# The tool comes without its tests, install rules and package settings.
[[ ! -e "$scratch/subdirectory/romweave/CTestTestfile.cmake" ]] || fail "add_subdirectory: romweave's tests came along"
[[ ! -e "$scratch/subdirectory/CPackConfig.cmake" ]] || fail "add_subdirectory: romweave's package settings came along"
cmake --install "$scratch/subdirectory" --prefix "$scratch/consumer-prefix" >/dev/null
[[ ! -e "$scratch/consumer-prefix/bin/romweave" ]] || fail "add_subdirectory: romweave is installed with the consumer"
echo "add_subdirectory: ok"

# ROMWEAVE_EXECUTABLE wins over the sources in a native build too: the table comes from that
# tool, and nothing of romweave is compiled.
executable=$scratch/executable
mkdir -p "$executable"
cmake -S "$source/examples/consumer" -B "$executable" -G Ninja -DROMWEAVE_SOURCE_DIR="$source" \
    -DROMWEAVE_EXECUTABLE="$scratch/prefix/bin/romweave" -DFLASH_IMAGE_MASK="$source/examples/*.s19" >/dev/null
log=$(build_consumer "$executable") || fail "ROMWEAVE_EXECUTABLE build: $log"
if grep -q "Building CXX object" <<<"$log"; then
    fail "ROMWEAVE_EXECUTABLE: romweave was compiled all the same"
fi
grep -qF "$scratch/prefix/bin/romweave --quiet" "$executable/build.ninja" || fail "ROMWEAVE_EXECUTABLE: the table is not made by that tool"
[[ $("$executable/show_images" | wc -l) == 3 ]] || fail "ROMWEAVE_EXECUTABLE: three images expected"
echo "ROMWEAVE_EXECUTABLE: ok"
